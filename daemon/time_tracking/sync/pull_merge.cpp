/*
 * Turns a connector's reply into a plan of entries, projects and sync records, without storing
 * anything. Pulled entries are handled in order, and each is matched to a local one, compared with
 * it, and then queued, merely recorded or left out. Every decision updates the lookup maps, so a
 * later item in the same reply sees what earlier ones did. Closing the plan reduces the records to
 * one per entry and counts the entries.
 */
#include "daemon/time_tracking/sync/pull_merge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/time_tracking/rules.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::time_tracking {

namespace {

// Folds only A to Z, so "Design" and "DESIGN" share a key while names that differ in the case of
// an accented letter stay apart.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keeps a reference to the context, which must outlive it. The context's records stay as they were
// before the pull; new ones go to the plan.
class Planner {
 public:
  explicit Planner(const PullContext& c) : c_(c) {
    for (const auto& [id, record] : c.records)
      if (record.external_id) by_external_[*record.external_id] = id;
    for (const auto& e : c.candidates) current_[e.id] = e;
    known_projects_ = c.projects;
    // Removed projects get no name key, so a pulled name that matches only a removed one leads to
    // a new project.
    for (const auto& p : c.projects)
      if (!p.removed) by_name_[lower_ascii(p.name)] = p.id;
  }

  void take(const PulledEntry& pulled) {
    const TimeEntry* local = counterpart(pulled);
    if (!local) return create(pulled);
    // A copy, because `local` can point into current_, which queue() overwrites.
    const TimeEntry here = *local;
    const auto record = c_.records.find(here.id);
    // An entry removed here is never brought back. If the connector still reports it and no
    // outside id is recorded, the id is noted, because removals are sent only for entries with
    // one. If it is gone there too, the id is dropped and nothing is left to send.
    if (here.removed) {
      if (record != c_.records.end()) {
        if (!record->second.external_id && !pulled.removed) record_sync(here, pulled.external_id);
        else if (record->second.external_id && pulled.removed) record_sync(here, std::nullopt);
      } else if (!pulled.removed) {
        record_sync(here, pulled.external_id);
      }
      return;
    }
    if (pulled.removed) {
      if (local_wins(here, pulled)) return;
      TimeEntry gone = here;
      gone.removed = true;
      // The sync record made by queue() carries this same time, which marks the removal as already
      // in step with the connector.
      gone.updated_at = c_.now;
      queue(std::move(gone), std::nullopt);
      return;
    }
    if (!pulled.end) return;
    auto converted = convert(here, pulled);
    if (!converted) return left_out(pulled, converted.error().message());
    // Sorted copies make a different tag order count as no change.
    auto sorted = [](std::vector<std::string> t) {
      std::ranges::sort(t);
      return t;
    };
    const bool same = converted->description == here.description && converted->project_id == here.project_id &&
                      sorted(converted->tags) == sorted(here.tags) && converted->start == here.start && converted->end == here.end;
    // Checked before local_wins(), so equal content needs at most a new record, even if the local
    // entry is newer. The entry keeps its updated_at and does not count as merged.
    if (same) {
      if (!sync_is_current(here, pulled.external_id)) record_sync(here, pulled.external_id);
      return;
    }
    if (local_wins(here, pulled)) return;
    converted->updated_at = c_.now;
    queue(std::move(*converted), pulled.external_id);
  }

  PullPlan finish() && {
    // One record per entry: the last written, in the order of their last writing.
    std::vector<TimeSyncRecord> kept;
    // Records A1, B1, A2 are read backwards as A2, B1, with A1 skipped, and reversed to B1, A2.
    for (auto it = plan_.records.rbegin(); it != plan_.records.rend(); ++it)
      if (std::ranges::none_of(kept, [&](const TimeSyncRecord& r) { return r.entry_id == it->entry_id; })) kept.push_back(*it);
    std::ranges::reverse(kept);
    plan_.records = std::move(kept);
    plan_.merged = static_cast<std::uint32_t>(plan_.entries.size());
    return std::move(plan_);
  }

 private:
  // The outside id decides first. The source is a fallback for entries not yet tied to that id,
  // and there the entry must also belong to the connector's account. Entries are read from
  // current_, so changes planned earlier in the reply count.
  const TimeEntry* counterpart(const PulledEntry& pulled) const {
    if (auto it = by_external_.find(pulled.external_id); it != by_external_.end()) {
      if (auto e = current_.find(it->second); e != current_.end()) return &e->second;
      return nullptr;
    }
    if (!pulled.source) return nullptr;
    for (const auto& e : c_.candidates) {
      auto current = current_.find(e.id);
      const TimeEntry& entry = current == current_.end() ? e : current->second;
      if (entry.source == pulled.source && entry_of_account(entry, c_.account)) return &entry;
    }
    return nullptr;
  }

  // Entries that are removed or still running on the other side create nothing here.
  void create(const PulledEntry& pulled) {
    if (pulled.removed || !pulled.end) return;
    TimeEntry base{.id = Uuid::v4(),
                   .description = {},
                   .project_id = std::nullopt,
                   .tags = {},
                   .start = pulled.start,
                   .end = std::nullopt,
                   .owner = std::nullopt,
                   .links = {},
                   .source = pulled.source,
                   .removed = false,
                   .created_at = c_.now,
                   .updated_at = c_.now};
    if (c_.account) base.owner = ClientIdentity{.device = std::nullopt, .account = c_.account, .user = std::nullopt, .team_shared = false};
    auto converted = convert(base, pulled);
    if (!converted) return left_out(pulled, converted.error().message());
    queue(std::move(*converted), pulled.external_id);
  }

  // Overwrites only what the connector reports; id, owner, links, source and creation time stay
  // those of `base`. Every check comes before project_named(), which adds to the plan, so a
  // rejected entry leaves no project behind. An entry that ends at its start passes.
  Result<TimeEntry> convert(TimeEntry base, const PulledEntry& pulled) {
    if (auto ok = check_description(pulled.description); !ok) return std::unexpected(std::move(ok.error()));
    auto tags = normalize_tags(pulled.tags);
    if (!tags) return std::unexpected(std::move(tags.error()));
    if (!pulled.end) return fail("the entry is still running");
    if (*pulled.end < pulled.start) return fail("the entry ends before it starts");
    std::optional<Uuid> project;
    if (pulled.project) {
      std::string name(text::trim_unicode_space(pulled.project->name));
      if (name.size() > kMaxProjectNameBytes) return failf("project name is longer than {} bytes", kMaxProjectNameBytes);
      // A missing or blank name leaves `project` empty, which also clears the project of an
      // existing entry.
      if (!name.empty()) project = project_named(name, pulled.project->color);
    }
    base.description = pulled.description;
    base.tags = std::move(*tags);
    base.start = pulled.start;
    base.end = pulled.end;
    base.project_id = project;
    return base;
  }

  // Finds or plans a project. A new one is added to the name map at once, so "Design" and then
  // "design" in one reply give one project, and to the known projects, so the next colour pick is
  // given it too.
  Uuid project_named(const std::string& name, const std::optional<std::string>& color) {
    const std::string key = lower_ascii(name);
    if (auto it = by_name_.find(key); it != by_name_.end()) return it->second;
    TimeProject p{.id = Uuid::v4(),
                  .name = name,
                  .color = color && is_hex_color(*color) ? *color : pick_project_color(known_projects_),
                  .client = std::nullopt,
                  .archived = false,
                  .removed = false,
                  .created_at = c_.now,
                  .updated_at = c_.now};
    by_name_[key] = p.id;
    known_projects_.push_back(p);
    plan_.projects.push_back(p);
    return p.id;
  }

  // Replaces an earlier planned version of the same entry, so the plan holds one per id. The copy
  // into current_ must come before the move into the plan.
  void queue(TimeEntry entry, const std::optional<std::string>& external_id) {
    record_sync(entry, external_id);
    std::erase_if(plan_.entries, [&](const TimeEntry& e) { return e.id == entry.id; });
    current_[entry.id] = entry;
    plan_.entries.push_back(std::move(entry));
  }

  // Ties the entry's present version to the outside id; entry_updated_at must equal the entry's
  // own updated_at for later checks to see it as in step. Without an id, the entry's mappings are
  // dropped.
  void record_sync(const TimeEntry& entry, const std::optional<std::string>& external_id) {
    TimeSyncRecord r{.entry_id = entry.id,
                     .target = c_.target,
                     .status = TimeSyncStatus::Synced,
                     .external_id = external_id,
                     .hours_synced = std::nullopt,
                     .message = std::nullopt,
                     .entry_updated_at = entry.updated_at,
                     .updated_at = c_.now};
    // From 09:00 to 10:30 is 5400 s, stored as 1.5 hours; fractions of a second are ignored.
    if (external_id && entry.end) r.hours_synced = static_cast<double>(entry.end->seconds() - entry.start.seconds()) / 3600.0;
    if (external_id) by_external_[*external_id] = entry.id;
    else std::erase_if(by_external_, [&](const auto& kv) { return kv.second == entry.id; });
    plan_.records.push_back(std::move(r));
  }

  // A stored record must match in status, outside id and version; for a record of this plan the
  // version is enough.
  bool sync_is_current(const TimeEntry& entry, const std::string& external_id) const {
    if (auto it = c_.records.find(entry.id); it != c_.records.end() && it->second.status == TimeSyncStatus::Synced &&
                                             it->second.external_id == external_id &&
                                             it->second.entry_updated_at == entry.updated_at)
      return true;
    return std::ranges::any_of(plan_.records, [&](const TimeSyncRecord& r) {
      return r.entry_id == entry.id && r.entry_updated_at == entry.updated_at;
    });
  }

  // The entry's last sync record, this plan's own first: an entry the plan itself wrote is in
  // step with the connector, so a later copy of it in the same reply applies.
  const TimeSyncRecord* last_record(const Uuid& id) const {
    for (auto it = plan_.records.rbegin(); it != plan_.records.rend(); ++it)
      if (it->entry_id == id) return &*it;
    auto stored = c_.records.find(id);
    return stored == c_.records.end() ? nullptr : &stored->second;
  }

  // The local entry wins only if it changed since its last sync and is newer than the pulled one.
  // Synced at 10:00 and edited here at 10:30, it stands against a copy from 10:20 but gives way to
  // one from 10:30 or later.
  bool local_wins(const TimeEntry& local, const PulledEntry& pulled) const {
    if (const auto* record = last_record(local.id); record && record->entry_updated_at == local.updated_at) return false;
    return pulled.updated_at < local.updated_at;
  }

  void left_out(const PulledEntry& pulled, std::string reason) { plan_.left_out.emplace_back(pulled.external_id, std::move(reason)); }

  const PullContext& c_;
  PullPlan plan_;
  std::map<std::string, Uuid> by_external_;
  std::map<Uuid, TimeEntry> current_;
  std::map<std::string, Uuid> by_name_;
  std::vector<TimeProject> known_projects_;
};

}  // namespace

// With `from` at day 10 and a pulled start at noon on day 8, the window opens at noon on day 7. An
// empty pull gives `from` less a day.
Timestamp pull_window_start(Timestamp from, const std::vector<PulledEntry>& pulled) {
  Timestamp earliest = from;
  for (const auto& p : pulled) earliest = std::min(earliest, p.start);
  return Timestamp(earliest.seconds() - 86400, earliest.nanos());
}

PullPlan plan_pull(const PullContext& context, const std::vector<PulledEntry>& pulled) {
  Planner planner(context);
  for (const auto& p : pulled) planner.take(p);
  return std::move(planner).finish();
}

}  // namespace wendro::daemon::time_tracking
