/*
 * Compares what the scan found in the coding tools' folders with the stored records and works out
 * which record changes follow from it. Each tool's copy is judged by the classify functions,
 * turned back into template text and offered as a candidate; when several tools hold an edit, the
 * candidate with the latest time wins and the edits are not merged. Asset changes are only
 * returned to the caller, whereas the global instruction document is stored here before it is
 * returned. `pending` carries the deletion timers from one pass to the next, so the caller has to
 * hand in the same map each time.
 */
#include "daemon/agent_config_files/sync/capture.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/agent_config_files/sync/file_checks.hpp"
#include "daemon/agent_config_files/templates.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The values turned back into variables for the tool (the skill's folder for a skill).
Vars path_vars(const AgentFileEnv& env, const CodingToolRow& tool, const std::optional<std::string>& skill_dir) {
  // The pairs later go to templatise_paths; provider_home is left out for a tool without a user
  // folder, and skill_dir for anything but a skill.
  Vars vars(env.context.vars.begin(), env.context.vars.end());
  vars.emplace_back("home", env.context.home);
  if (auto folder = tool_user_dir(env, tool)) vars.emplace_back("provider_home", folder->string());
  if (skill_dir) vars.emplace_back("skill_dir", *skill_dir);
  return vars;
}

// The rendering side of path_vars: skill_dir must be given to both, because a variable put into
// the template needs a value when as_template renders it again.
AgentRenderEnv render_env(const AgentFileEnv& env, const CodingToolRow& tool, const std::optional<std::string>& skill_dir) {
  auto renv = agent_render_env(env, tool);
  if (skill_dir) renv.vars["skill_dir"] = *skill_dir;
  return renv;
}

// The text as a template, when rendering it again gives the text back exactly.
std::optional<std::string> as_template(const AgentFileEnv& env, const CodingToolRow& tool, std::string_view text,
                                       const std::optional<std::string>& skill_dir) {
  // The result is kept only if it renders to the same bytes, line endings included. Otherwise the
  // next write from the record would change the file the user had just edited.
  auto templ = templatise_paths(text, path_vars(env, tool, skill_dir));
  const auto renv = render_env(env, tool, skill_dir);
  auto rendered = render_agent_template({.text = templ, .env = renv});
  if (!rendered || *rendered != text) return std::nullopt;
  return templ;
}

// A skill's abs_path is its folder and file.path lies below it; for the other kinds abs_path is
// already the file. classify_asset joins a skill's paths the same way, so the strings agree with
// those used for the applied log.
std::string copy_file_path(const DiscoveredAgentAsset& copy, const DiscoveredAssetFile& file) {
  if (copy.kind != AgentAssetKind::Skill) return copy.abs_path;
  return (fs::path(copy.abs_path) / file.path).string();
}

// The pointer leads into the record's own list, so it is valid only while that list is unchanged.
// A null record, as for a new asset, gives null.
const AgentAssetFile* file_named(const AgentAssetRecord* record, std::string_view path) {
  if (!record) return nullptr;
  auto it = std::ranges::find_if(record->files, [&](const AgentAssetFile& f) { return f.path == path; });
  return it == record->files.end() ? nullptr : &*it;
}

// A copy in such a format does not hold the full set of fields, so a new asset is not taken from
// it. classify_asset applies the same test to edits of existing records and sends them to review.
bool drops_fields(const CodingToolRow& tool, AgentAssetKind kind) {
  if (kind == AgentAssetKind::Agent) return tool.agent_format != AgentFileFormat::Standard;
  if (kind == AgentAssetKind::Command) return tool.command_format != CommandFileFormat::Markdown;
  return false;
}

// Both the tool's user folder and its setting for the kind must be present.
bool has_user_folder_of(const CodingToolRow& tool, AgentAssetKind kind) {
  if (!tool.user_folder) return false;
  switch (kind) {
    case AgentAssetKind::Skill: return tool.user_skills.has_value();
    case AgentAssetKind::Agent: return tool.user_agents.has_value();
    case AgentAssetKind::Command: return tool.user_commands.has_value();
  }
  return false;
}

// An absent time is never later, and a present one beats an absent one. Equal times are not later,
// so the candidate met first stays the winner.
bool later(const std::optional<Timestamp>& a, const std::optional<Timestamp>& b) { return a && (!b || *a > *b); }

using GroupKey = std::tuple<AgentAssetKind, std::string>;

bool user_scope(const AgentDocScope& scope) { return std::holds_alternative<AgentDocScope::User>(scope.v); }

}  // namespace

// A check supplied by the context replaces the default one; the two are not combined.
bool sync_holds_secret(const AgentSyncContext& ctx, std::string_view text) {
  return ctx.holds_secret ? ctx.holds_secret(text) : db::looks_like_secret(text);
}

std::string asset_label(AgentAssetKind kind, std::string_view name) { return fmt::format("{} {}", rec::enum_name(kind), name); }

// One file that cannot be taken rejects the whole copy, so a record is never built from part of an
// edit. Names already added to `not_synced` stay there even then.
std::expected<AssetCandidate, std::string> build_asset_candidate(const AgentSyncContext& ctx, const DiscoveredAgentAsset& copy,
                                                                 const AgentAssetRecord* existing,
                                                                 std::vector<std::string>& not_synced) {
  const auto* tool = agent_tool_by_name(copy.provider);
  if (!tool) return std::unexpected(std::string("unknown tool"));
  const auto& env = ctx.files;
  std::optional<std::string> skill_dir;
  if (copy.kind == AgentAssetKind::Skill) skill_dir = copy.abs_path;
  AssetCandidate out{.tool = copy.provider};
  for (const auto& file : copy.files) {
    const auto abs = copy_file_path(copy, file);
    const auto* old = file_named(existing, file.path);
    // A file without content is treated like one that is too large. Keeping the record's version
    // matters because `files` replaces the record's whole list, so a file left out here would be
    // dropped from the record. It adds nothing to `seen` or to the candidate's time.
    if (file.too_large || !file.content) {
      not_synced.push_back(fmt::format("{}/{} (too large)", copy.name, file.path));
      if (old) {
        out.files.push_back(*old);
      }
      continue;
    }
    const auto modified = file_modified_time(env, abs);
    if (later(modified, out.modified)) out.modified = modified;
    // The hash is taken of the file as it is on disk, before it becomes a template, since the
    // applied log is compared with file content.
    out.seen.push_back({abs, sha256_text(*file.content), modified});
    // Binary content is stored unchanged, without the template step. A binary file new to the
    // record starts as not executable.
    if (file.binary) {
      out.files.push_back({.path = file.path, .content = *file.content, .executable = old && old->executable, .binary = true});
      continue;
    }
    if (sync_holds_secret(ctx, *file.content)) return std::unexpected(fmt::format("{} looks like it holds a secret", file.path));
    auto templ = as_template(env, *tool, *file.content, skill_dir);
    if (!templ) return std::unexpected(fmt::format("{} does not read back into a template", file.path));
    AgentAssetFile stored{.path = file.path, .content = std::move(*templ), .executable = false, .binary = false};
    // When only the line endings differ, the record's own text is kept, so a tool that saves with
    // CRLF does not alter the stored content.
    if (old && !old->binary && same_text_ignoring_crlf(old->content, stored.content)) stored.content = old->content;
    // The flag comes from the record and not from the file's mode on disk; a text file new to the
    // record is executable when it starts with "#!".
    stored.executable = old ? old->executable : stored.content.starts_with("#!");
    out.files.push_back(std::move(stored));
  }
  return out;
}

// Works in two rounds: first the live records, for edits and deletions, then the found copies that
// no live record covers. Nothing is stored here, but `pending` and `lists` are changed.
std::vector<AgentAssetRecord> capture_tool_edits(db::Database& db, const AgentSyncContext& ctx,
                                                 const std::vector<DiscoveredAgentAsset>& copies,
                                                 const std::vector<AgentAssetRecord>& records, PendingDeletions& pending,
                                                 Timestamp now, SyncLists& lists) {
  const auto& env = ctx.files;
  // Legacy copies and links stay out of the groups, so they can neither change a record nor start
  // a new one.
  std::map<GroupKey, std::vector<const DiscoveredAgentAsset*>> groups;
  for (const auto& copy : copies)
    if (!copy.legacy && !copy.symlink_target) groups[{copy.kind, copy.name}].push_back(&copy);
  std::vector<AgentAssetRecord> live;
  for (const auto& r : records)
    if (!r.deleted) live.push_back(r);
  const auto applications = list_agent_asset_statuses(db, env, live);

  std::vector<AgentAssetRecord> out;
  std::set<Uuid> pending_now;
  for (const auto& record : live) {
    const auto label = asset_label(record.kind, record.name);
    // The subscript adds an empty group when no copy was found. The second round passes over such
    // a group, as it is either covered by the record or yields no winner.
    const auto& group = groups[{record.kind, record.name}];
    // `looked` counts the tools whose state could be judged and `deleted` those where the asset is
    // gone; the two together decide on a deletion.
    std::size_t looked = 0, deleted = 0;
    std::optional<AssetCandidate> winner;
    for (const auto& app : applications) {
      // A tool the asset cannot be applied to says nothing about an edit or a deletion, so it is
      // left out of both counts. The same goes for the states that fall to the default below.
      if (app.id != record.id || app.apply_blocked_reason) continue;
      switch (app.state) {
        case AgentFileState::Missing:
        case AgentFileState::InSync:
        case AgentFileState::Outdated:
        case AgentFileState::LocalEdit:
        case AgentFileState::Diverged: break;
        default: continue;
      }
      ++looked;
      auto found = std::ranges::find_if(group, [&](const DiscoveredAgentAsset* c) { return c->provider == app.provider; });
      const DiscoveredAgentAsset* copy = found == group.end() ? nullptr : *found;
      const auto latest = copy ? latest_file_time(env, *copy, app.files) : std::nullopt;
      const auto verdict = classify_asset(db, env, record, app, copy, latest, now);
      if (verdict.kind == VerdictKind::Deleted) ++deleted;
      if (verdict.kind == VerdictKind::Review) lists.needs_review.push_back(fmt::format("{}: {}", label, verdict.reason));
      if (verdict.kind != VerdictKind::Capture || !copy) continue;
      auto candidate = build_asset_candidate(ctx, *copy, &record, lists.not_synced);
      if (!candidate) {
        lists.needs_review.push_back(fmt::format("{}: {}", label, candidate.error()));
        continue;
      }
      // A candidate without any file time loses to one that has a time, whichever came first.
      if (!winner || later(candidate->modified, winner->modified)) winner = std::move(*candidate);
    }
    // The asset must be gone from each tool that was looked at. With three tools looked at and two
    // deletions, 2 is not 3, so no timer starts and an edit in the third tool can still be
    // captured.
    if (looked > 0 && deleted == looked) {
      pending_now.insert(record.id);
      // try_emplace leaves an existing entry alone, so the time counts from the first pass that
      // saw the asset gone. First seen at second 100, it is still waiting at 130 and becomes a
      // tombstone at 160. The entry outlives that pass, so the tombstone is returned again if the
      // next pass still finds the record live.
      auto [it, fresh] = pending.try_emplace(record.id, now);
      if (now >= Timestamp(it->second.seconds() + kDeletionGraceSeconds, it->second.nanos())) {
        out.push_back(asset_tombstone(record, now));
        lists.deleted.push_back(label);
      }
      continue;
    }
    if (!winner) continue;
    AgentAssetRecord changed = record;
    changed.files = std::move(winner->files);
    // The file's own time is used so that edits are ordered by when they were made, but the result
    // is always after the record's previous time. `now` stands in when no file time could be read.
    changed.updated_at = later_of_plus_1ms(winner->modified.value_or(now), record.updated_at);
    auto checked = validate_agent_asset(std::move(changed));
    if (!checked) {
      lists.not_synced.push_back(fmt::format("{}: {}", label, checked.error().to_string()));
      continue;
    }
    lists.captured.push_back(fmt::format("{} (from {})", label, winner->tool));
    out.push_back(std::move(*checked));
  }
  // An asset that is no longer gone everywhere loses its timer, so a later disappearance waits the
  // full time again. Entries of records that are not live any more go the same way.
  for (auto it = pending.begin(); it != pending.end();)
    it = pending_now.contains(it->first) ? std::next(it) : pending.erase(it);

  // Copies no live record covers: new assets.
  for (const auto& [key, group] : groups) {
    const auto& [kind, name] = key;
    // Only user-scope records count here. A live one covers the copy, while a tombstone does not:
    // it only sets the time the copy has to be newer than.
    const AgentAssetRecord* tombstone = nullptr;
    bool covered = false;
    for (const auto& r : records)
      if (r.kind == kind && r.name == name && user_scope(r.scope)) {
        if (r.deleted) tombstone = &r;
        else covered = true;
      }
    if (covered) continue;
    // A skill folder counts as a skill only if at least one of its copies has a SKILL.md directly
    // inside.
    if (kind == AgentAssetKind::Skill &&
        std::ranges::none_of(group, [](const DiscoveredAgentAsset* c) {
          return std::ranges::any_of(c->files, [](const DiscoveredAssetFile& f) { return f.path == "SKILL.md"; });
        }))
      continue;
    const auto label = asset_label(kind, name);
    std::optional<AssetCandidate> winner;
    for (const auto* copy : group) {
      const auto* tool = agent_tool_by_name(copy->provider);
      // An unknown tool is let through here, because build_asset_candidate refuses it and gives
      // the reason for the list.
      if (tool && drops_fields(*tool, kind)) continue;
      auto candidate = build_asset_candidate(ctx, *copy, nullptr, lists.not_synced);
      if (!candidate) {
        lists.not_synced.push_back(fmt::format("{}: {}", label, candidate.error()));
        continue;
      }
      if (!winner || later(candidate->modified, winner->modified)) winner = std::move(*candidate);
    }
    if (!winner) continue;
    // Only files that differ from what this system wrote there make it the user's own.
    std::optional<Timestamp> time;
    // Takes the latest time among the files whose hash is not the logged one. If all files match
    // the log, `time` stays empty and the asset is passed over, so leftovers of earlier writes do
    // not come back as new assets.
    for (const auto& seen : winner->seen) {
      const auto logged = lookup_applied_hash(db, env, "user", seen.abs_path);
      if (logged && *logged == seen.hash) continue;
      if (later(seen.modified, time)) time = seen.modified;
    }
    // With a time of 100 and a window of 30 seconds, a pass at 120 waits, since 100 is after 90,
    // and a pass at 130 goes on, since 100 is not after 100.
    if (!time || *time > seconds_before(now, kTooFreshSeconds)) continue;
    // A copy no newer than the deletion must not revive the asset.
    if (tombstone && *time <= tombstone->updated_at) continue;
    // updated_at is the time of the edit, not of this pass; after a tombstone it is also at least
    // one millisecond past the deletion, so the new record is the later one.
    AgentAssetRecord fresh{.id = {}, .scope = {AgentDocScope::User{}}, .kind = kind, .name = name, .files = std::move(winner->files),
                           .providers = {}, .applies_to = {}, .created_at = now,
                           .updated_at = tombstone ? later_of_plus_1ms(*time, tombstone->updated_at) : *time, .deleted = false};
    // The new asset is assigned to each tool with a user folder for its kind, not just to the one
    // it was found in.
    for (const auto& tool : coding_tools())
      if (has_user_folder_of(tool, kind)) fresh.providers.emplace_back(tool.key);
    auto checked = validate_agent_asset(std::move(fresh));
    if (!checked) {
      lists.not_synced.push_back(fmt::format("{}: {}", label, checked.error().to_string()));
      continue;
    }
    lists.newly_tracked.push_back(label);
    out.push_back(std::move(*checked));
  }
  return out;
}

namespace {

// Only CR and LF are removed; spaces and tabs at the edge count as content. The result is a view
// into the argument's text.
std::string_view trim_newlines_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}
std::string_view trim_newlines_start(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

// The whole document with one tool's edit taken in, and that tool's label for the captured list.
struct DocCapture {
  AgentDocRecord doc;
  std::string label;
};

// Builds the document that would result from this target's file alone and stores nothing. A file
// with no edit to take returns none silently; an edit that cannot be taken is listed first.
std::optional<DocCapture> capture_target(db::Database& db, const AgentSyncContext& ctx, const AgentDocRecord& doc,
                                         const AgentDocTarget& target, const AgentDocTargetStatus& status, Timestamp now,
                                         SyncLists& lists) {
  const auto& env = ctx.files;
  const auto verdict = classify_instruction_file(db, env, doc, status, now);
  const auto* tool = agent_tool_by_name(target.key);
  if (verdict.kind != VerdictKind::Capture || !verdict.modified || !status.current || !tool) return std::nullopt;
  auto problem = [&](std::string_view reason) {
    return fmt::format("{} instructions: {}", tool->label, reason);
  };
  // Collects the stored texts this file is made from: a custom target uses only its own content, a
  // shared one only the shared text, and an overlay the shared text followed by its own.
  std::vector<std::string_view> templates;
  if (target.mode != AgentDocTargetMode::Custom) templates.push_back(doc.shared);
  if (target.mode != AgentDocTargetMode::Shared) templates.push_back(target.content);
  std::optional<std::string> extra;
  if (target.mode == AgentDocTargetMode::Overlay) {
    // The extra part has to be rendered for this tool, since the file holds the rendered text and
    // the part is looked for there.
    auto rendered = render_agent_template({.text = target.content, .env = agent_render_env(env, *tool)});
    if (!rendered) {
      lists.needs_review.push_back(problem(rendered.error()));
      return std::nullopt;
    }
    extra = std::move(*rendered);
  }
  // This checks the stored templates, not the edited text. A conditional block or a variable that
  // cannot be recognised in the rendered file would be replaced by its rendered result if the edit
  // were taken.
  for (auto text : templates)
    if (auto why = check_readback(env, text, *tool, false)) {
      lists.needs_review.push_back(problem(*why));
      return std::nullopt;
    }
  std::string edited = *status.current;
  if (extra) {
    // Cuts the overlay's extra part off, so that only the shared part is taken back. With the file
    // "A\n\nX\n" and the extra "X\n", the trimmed file is "A\n\nX", the tail is "\n\nX" and "A" is
    // left. If the file does not end with the tail, the two parts cannot be told apart.
    const auto file = trim_newlines_end(*status.current);
    const std::string tail = "\n\n" + std::string(trim_newlines_start(trim_newlines_end(*extra)));
    if (!file.ends_with(tail)) {
      lists.needs_review.push_back(problem("the edit touches the tool's own extra part"));
      return std::nullopt;
    }
    edited = std::string(file.substr(0, file.size() - tail.size()));
  }
  if (sync_holds_secret(ctx, edited)) {
    lists.not_synced.push_back(problem("looks like it holds a secret"));
    return std::nullopt;
  }
  auto templ = as_template(env, *tool, edited, std::nullopt);
  if (!templ) {
    lists.needs_review.push_back(problem("does not read back into the template"));
    return std::nullopt;
  }
  AgentDocRecord copy = doc;
  // A custom target's edit stays in that target. In the other modes it goes into the shared text,
  // and so reaches the other targets that use it.
  if (target.mode == AgentDocTargetMode::Custom) {
    for (auto& t : copy.targets)
      if (t.key == target.key && !same_text_ignoring_crlf(t.content, *templ)) t.content = *templ;
  } else if (!same_text_ignoring_crlf(copy.shared, *templ)) {
    copy.shared = *templ;
  }
  // Both sides are equal when the edit came down to line endings, and then there is nothing to
  // store.
  if (copy.shared == doc.shared &&
      std::ranges::equal(copy.targets, doc.targets, [](const AgentDocTarget& a, const AgentDocTarget& b) { return a.content == b.content; }))
    return std::nullopt;
  copy.updated_at = later_of_plus_1ms(*verdict.modified, doc.updated_at);
  return DocCapture{std::move(copy), std::string(tool->label)};
}

}  // namespace

std::optional<AgentDocRecord> capture_global_instructions(db::Database& db, const AgentSyncContext& ctx, const AgentDocRecord& doc,
                                                          const std::vector<AgentDocTargetStatus>& statuses, Timestamp now,
                                                          SyncLists& lists) {
  // Each candidate starts from the same `doc`, so the winner holds one tool's edit and none of the
  // others'. On equal times the earlier target in the document's order stays.
  std::optional<DocCapture> winner;
  for (const auto& target : doc.targets) {
    if (!target.enabled) continue;
    auto status = std::ranges::find_if(statuses, [&](const AgentDocTargetStatus& s) { return s.key == target.key; });
    if (status == statuses.end()) continue;
    auto captured = capture_target(db, ctx, doc, target, *status, now, lists);
    if (captured && (!winner || captured->doc.updated_at > winner->doc.updated_at)) winner = std::move(captured);
  }
  if (!winner) return std::nullopt;
  // Here a returned value is the reason for a refusal, unlike validate_agent_asset, which returns
  // the checked record.
  if (auto why = validate_agent_doc(winner->doc)) {
    lists.not_synced.push_back(fmt::format("global instructions: {}", *why));
    return std::nullopt;
  }
  // Listed as captured only once it is stored: the rest of the pass writes from it.
  if (auto stored = db::upsert_agent_doc(db, db::agent_doc_row(winner->doc)); !stored) {
    lists.errors.push_back(fmt::format("global instructions: {}", stored.error().to_string()));
    return std::nullopt;
  }
  lists.captured.push_back(fmt::format("global instructions (from {})", winner->label));
  return std::move(winner->doc);
}

}  // namespace wendro::daemon::agent_config_files
