/*
 * Turns Toggl's records into a plan of new projects and entries, reading the database but leaving
 * all writes to the caller. Stored entries give the Toggl ids to skip, and stored projects give
 * the names to match. Each remaining entry then gets its project, the links found in its
 * description and its Toggl id as source. That id is what a later import finds again.
 */
#include "daemon/time_tracking/toggl/mapping.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "daemon/time_tracking/rules.hpp"
#include "daemon/time_tracking/store.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::time_tracking::toggl {

namespace {

// ASCII only: a byte of a multi-byte UTF-8 letter counts as a boundary before a reference.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Changes A to Z alone, so project names that differ in the case of an accented letter stay two
// names.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Looks for each '#', reads the digits after it and then checks the letters before it. In "TR#45
// B#7" the first '#' is at 2 and the digits end at 5, giving task "45"; the second is at 7 and
// gives work item 7.
References description_references(std::string_view d) {
  References refs;
  for (std::size_t hash = d.find('#'); hash != std::string_view::npos; hash = d.find('#', hash + 1)) {
    std::size_t end = hash + 1;
    while (end < d.size() && d[end] >= '0' && d[end] <= '9') ++end;
    // No digit follows, as in "B# 5"; the search goes on behind this '#'.
    if (end == hash + 1) continue;
    const std::string_view digits = d.substr(hash + 1, end - hash - 1);
    // The hash == 2 test comes before the look at d[hash - 3], which would otherwise lie before
    // the start of the text.
    if (hash >= 2 && d[hash - 2] == 'T' && d[hash - 1] == 'R' && (hash == 2 || !alnum(d[hash - 3]))) {
      // Tasks are compared as text, so "TR#07" and "TR#7" are two references, while B#07 and B#7
      // are the same number.
      if (std::ranges::find(refs.tasks, digits) == refs.tasks.end()) refs.tasks.emplace_back(digits);
    } else if (hash >= 1 && d[hash - 1] == 'B' && (hash == 1 || !alnum(d[hash - 2]))) {
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // A number too large for 64 bits fails to parse and is left out without an error.
      if (ec == std::errc() && ptr == digits.data() + digits.size() && std::ranges::find(refs.work_items, n) == refs.work_items.end())
        refs.work_items.push_back(n);
    }
  }
  return refs;
}

Result<ImportPlan> map_toggl_import(db::Database& db, const std::vector<TogglEntry>& entries,
                                    const std::vector<TogglProject>& projects, Timestamp from,
                                    const std::optional<ClientIdentity>& owner, const LinkTargets& links, Timestamp now) {
  // Reading starts a day (86400 s) before the range, so that entries stored near its lower edge
  // are recognised too.
  auto local = store::entries_since(db, Timestamp(from.seconds() - 86400, from.nanos()));
  if (!local) return failf("failed to read time entries: {}", local.error().to_string());
  std::set<std::uint64_t> known;
  for (const auto& e : *local)
    if (e.source)
      if (const auto* t = std::get_if<TimeSource::Toggl>(&e.source->v)) known.insert(t->id);
  auto stored = store::all_projects(db);
  if (!stored) return failf("failed to read time projects: {}", stored.error().to_string());
  std::vector<TimeProject> named;  // the live projects and those made here: the colour choice sees them all
  std::map<std::string, Uuid> by_name;
  // A removed project is not matched, so its name leads to a new project; an archived one still
  // matches. When several share a name, the first one read wins.
  for (const auto& p : *stored)
    if (!p.removed) {
      by_name.emplace(lower_ascii(p.name), p.id);
      named.push_back(p);
    }
  // Holds pointers into `projects`, which the caller keeps alive for the whole call.
  std::map<std::uint64_t, const TogglProject*> toggl_projects;
  for (const auto& p : projects) toggl_projects.emplace(p.id, &p);
  // Toggl project id to local project, filled on first use. Projects that no imported entry uses
  // are therefore not created.
  std::map<std::uint64_t, Uuid> chosen;

  ImportPlan plan;
  for (const auto& t : entries) {
    // Skips entries still running, ending before their start or already stored; one with equal
    // start and stop is kept.
    if (!t.stop || *t.stop < t.start || known.contains(t.id)) {
      ++plan.skipped;
      continue;
    }
    std::optional<Uuid> project;
    if (t.project_id) {
      // An entry whose project is not in Toggl's list is still imported, just without a project.
      if (auto it = toggl_projects.find(*t.project_id); it != toggl_projects.end()) {
        if (auto c = chosen.find(*t.project_id); c != chosen.end()) {
          project = c->second;
        } else {
          // The trimmed name keeps its case for a new project; only the lookup key is lowered.
          const std::string name(text::trim_unicode_space(it->second->name));
          if (auto found = by_name.find(lower_ascii(name)); found != by_name.end()) {
            project = found->second;
          } else {
            const auto& color = it->second->color;
            TimeProject made{.id = Uuid::v4(),
                             .name = name,
                             .color = color && is_hex_color(*color) ? *color : pick_project_color(named),
                             .client = std::nullopt,
                             .archived = false,
                             .removed = false,
                             .created_at = now,
                             .updated_at = now};
            // Makes the new project visible to the rest of the loop: if Toggl projects 7 and 9 are
            // named "Web" and "web ", the first creates "Web" and the second reuses it.
            by_name.emplace(lower_ascii(name), made.id);
            named.push_back(made);
            plan.projects.push_back(made);
            project = made.id;
          }
          chosen.emplace(*t.project_id, *project);
        }
      }
    }
    const std::string description = t.description.value_or("");
    const References refs = description_references(description);
    std::vector<TimeLink> entry_links;
    if (links.work_items)
      for (auto id : refs.work_items)
        entry_links.push_back(TimeLink{TimeLink::AzureDevops{links.work_items->first, links.work_items->second, id, std::nullopt}});
    if (links.connector)
      if (auto slash = links.connector->find('/'); slash != std::string::npos)
        for (const auto& task : refs.tasks)
          entry_links.push_back(TimeLink{TimeLink::Connector{links.connector->substr(0, slash), links.connector->substr(slash + 1),
                                                             task, std::nullopt, std::nullopt}});
    plan.entries.push_back(TimeEntry{.id = Uuid::v4(),
                                     .description = description,
                                     .project_id = project,
                                     .tags = t.tags.value_or(std::vector<std::string>{}),
                                     .start = t.start,
                                     .end = t.stop,
                                     .owner = owner,
                                     .links = std::move(entry_links),
                                     .source = TimeSource{TimeSource::Toggl{t.id}},
                                     .removed = false,
                                     .created_at = now,
                                     .updated_at = now});
  }
  return plan;
}

}  // namespace wendro::daemon::time_tracking::toggl
