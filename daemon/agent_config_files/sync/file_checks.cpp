/*
 * Decides what a file or asset in a tool's folder means for its record, by combining the reported
 * file state, the hash logged at the last write and the modification time. If the log shows that
 * the current version was written there, a local edit builds on it and is taken whatever the clock
 * says; otherwise the newer side wins. Changes inside the too-fresh window wait for a later pass.
 * The remaining functions supply the file times, the template check, the kept copy and the
 * comparisons that these decisions and the capture code rely on.
 */
#include "daemon/agent_config_files/sync/file_checks.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "daemon/agent_config_files/templates.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeptCopyBytes = 1'048'576;

std::optional<std::string> logged_hash(db::Database& db, const AgentFileEnv& env, std::string_view scope, std::string_view path) {
  return lookup_applied_hash(db, env, scope, path);
}

// Compares path text only, without touching the disk or resolving links. Below /home/u, the path
// /home/u/a gives "a" and is inside, /home/x gives "../x" and is not, and the root itself gives
// "." and does not count.
bool lies_inside(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

Timestamp seconds_before(Timestamp t, std::int64_t seconds) { return Timestamp(t.seconds() - seconds, t.nanos()); }

std::optional<Timestamp> file_modified_time(const AgentFileEnv& env, const fs::path& path) {
  auto root = managed_root_for_path(env, path);
  if (!root) return std::nullopt;
  auto opened = scope::open_managed_scope_root(*root, path);
  if (!opened) return std::nullopt;
  auto file = scope::open_file_in_dir(opened->dir, opened->relative);
  if (!file || !*file) return std::nullopt;
  // The time comes from the file just opened, so it belongs to the file reached through the
  // managed root.
  const auto& m = (*file)->meta.st_mtim;
  return Timestamp(m.tv_sec, static_cast<std::uint32_t>(m.tv_nsec));
}

FileVerdict classify_instruction_file(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc,
                                      const AgentDocTargetStatus& target, Timestamp now) {
  // Only an edited or diverged regular file can hold something to take; a link is left alone.
  if ((target.state != AgentFileState::LocalEdit && target.state != AgentFileState::Diverged) || target.symlink_target) return {};
  auto modified = file_modified_time(env, target.abs_path);
  if (!modified) return {};
  if (*modified > seconds_before(now, kTooFreshSeconds)) return {VerdictKind::TooFresh, {}, modified};
  if (target.expected) {
    const auto hash = logged_hash(db, env, scope_key(doc.scope), target.abs_path);
    // True when the last write put the document's current text there, so the user's edit was made
    // on top of it and no comparison of times is needed.
    const bool current = hash && *hash == sha256_text(*target.expected);
    if (current && target.state == AgentFileState::LocalEdit) return {VerdictKind::Capture, {}, modified};
  }
  // Equal times count as outdated, so the stored document wins a tie.
  return {*modified > doc.updated_at ? VerdictKind::Capture : VerdictKind::Outdated, {}, modified};
}

FileVerdict classify_asset(db::Database& db, const AgentFileEnv& env, const AgentAssetRecord& asset,
                           const AgentAssetStatusItem& application, const DiscoveredAgentAsset* copy,
                           std::optional<Timestamp> latest, Timestamp now) {
  const auto scope = scope_key(asset.scope);
  // Stays true only if each file was logged with the hash of its current expected content. An
  // empty list starts as false, so it can never pass for a deletion.
  bool written_current = !application.files.empty();
  bool any_logged = false;
  bool all_missing = true;
  bool missing_logged = false;
  std::set<std::string> own_paths;
  for (const auto& f : application.files) {
    own_paths.insert(f.abs_path);
    const auto hash = logged_hash(db, env, scope, f.abs_path);
    if (hash) any_logged = true;
    if (!hash || !f.expected || *hash != sha256_text(*f.expected)) written_current = false;
    if (f.state != AgentFileState::Missing) all_missing = false;
    else if (hash) missing_logged = true;
  }
  // Missing files mean a deletion only if the current version had been written there. If it was
  // never written, or the record has changed since, their absence says nothing about what the user
  // wants.
  if (all_missing) return {any_logged && written_current ? VerdictKind::Deleted : VerdictKind::Nothing, {}, {}};
  if (!copy) return {};
  bool added = false;
  // A file in the skill's folder counts as added only if the record does not have it and the log
  // does not either; a logged path was written by the sync at some time and is no addition.
  if (asset.kind == AgentAssetKind::Skill)
    for (const auto& f : copy->files) {
      const auto abs = (fs::path(copy->abs_path) / f.path).string();
      if (!own_paths.contains(abs) && !logged_hash(db, env, scope, abs)) added = true;
    }
  const bool edited = std::ranges::any_of(application.files, [](const AgentAssetFileStatus& f) { return f.state == AgentFileState::LocalEdit; });
  const bool diverged = std::ranges::any_of(application.files, [](const AgentAssetFileStatus& f) { return f.state == AgentFileState::Diverged; });
  if (!missing_logged && !added && !edited && !diverged) return {};
  if (!latest) return {};
  if (*latest > seconds_before(now, kTooFreshSeconds)) return {VerdictKind::TooFresh, {}, {}};
  // An edit on top of the current version passes regardless of time. Otherwise, or if a file
  // diverged, the copy must be newer: with a record time of 50, a copy from 60 goes on and one
  // from 50 is outdated.
  if (!((written_current && !diverged) || *latest > asset.updated_at)) return {VerdictKind::Outdated, {}, {}};
  const auto* tool = agent_tool_by_name(application.provider);
  if (!tool) return {VerdictKind::Review, "unknown tool", {}};
  // This comes after the time checks, so an outdated copy in such a format is not put up for
  // review.
  if ((asset.kind == AgentAssetKind::Agent && tool->agent_format != AgentFileFormat::Standard) ||
      (asset.kind == AgentAssetKind::Command && tool->command_format != CommandFileFormat::Markdown))
    return {VerdictKind::Review, fmt::format("edited in {}, whose format drops fields", tool->label), {}};
  for (const auto& f : copy->files) {
    if (f.binary || !f.content) continue;
    if (auto why = check_readback(env, *f.content, *tool, asset.kind == AgentAssetKind::Skill))
      return {VerdictKind::Review, fmt::format("{} {}", f.path, *why), {}};
  }
  return {VerdictKind::Capture, {}, {}};
}

std::optional<Timestamp> latest_file_time(const AgentFileEnv& env, const DiscoveredAgentAsset& copy,
                                          const std::vector<AgentAssetFileStatus>& files) {
  // For anything but a skill the asset is a single file and its time is used whatever its state.
  if (copy.kind != AgentAssetKind::Skill) return file_modified_time(env, copy.abs_path);
  std::optional<Timestamp> latest;
  for (const auto& f : copy.files) {
    const auto abs = (fs::path(copy.abs_path) / f.path).string();
    auto status = std::ranges::find_if(files, [&](const AgentAssetFileStatus& s) { return s.abs_path == abs; });
    // Skipped so that a recent write by the sync itself does not make the copy look newly edited.
    // A file without a status, such as one the user added, is counted.
    if (status != files.end() && (status->state == AgentFileState::InSync || status->state == AgentFileState::Outdated)) continue;
    if (auto t = file_modified_time(env, abs); t && (!latest || *t > *latest)) latest = t;
  }
  return latest;
}

std::optional<std::string> check_readback(const AgentFileEnv& env, std::string_view text, const CodingToolRow& tool,
                                          bool skill_dir_allowed) {
  if (has_template_directives(text)) return std::string("uses wendro:if blocks");
  for (const auto& name : template_variables(text)) {
    if (name == "home") continue;
    if (name == "skill_dir" && skill_dir_allowed) continue;
    if (name == "provider_home" && tool_user_dir(env, tool)) continue;
    if (name != "skill_dir" && name != "provider_home") {
      auto it = env.context.vars.find(name);
      // A context variable is accepted only if its value has at least four characters and contains
      // a slash or backslash: "/srv" passes, "/a" is too short and "main" has no separator.
      if (it != env.context.vars.end() && it->second.size() >= 4 && it->second.find_first_of("/\\") != std::string::npos) continue;
    }
    return fmt::format("uses the {{{{wendro:{}}}}} variable", name);
  }
  return std::nullopt;
}

std::optional<std::string> keep_replaced_copy(const AgentFileEnv& env, const fs::path& path) {
  if (!lies_inside(path, env.home)) return std::string("outside the home, so no copy can be kept");
  auto read = scope::read_in_managed_scope(env.home, path, kMaxKeptCopyBytes);
  if (!read) return std::move(read.error());
  if (!*read) return std::nullopt;
  if ((*read)->bytes.size() > kMaxKeptCopyBytes) return std::string("too large to keep a copy");
  const auto relative = path.lexically_normal().lexically_relative(env.home.lexically_normal());
  // The path below the home is kept, so files of the same name from different tools do not
  // collide: .x/a.md becomes .wendro/agent-sync/replaced/.x/a.md. Mode 0600 limits the copy to its
  // owner.
  const auto copy = env.home / ".wendro" / "agent-sync" / "replaced" / relative;
  if (auto written = scope::write_in_managed_scope(env.home, copy, (*read)->bytes, {.mode = 0600, .owner = env.owner}); !written)
    return std::move(written.error());
  return std::nullopt;
}

// Walks both texts at once and lets CRLF on either side match a single LF on the other, so
// "a\r\nb" equals "a\nb". A CR on its own is an ordinary character, and both texts must end
// together.
bool same_text_ignoring_crlf(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a.compare(i, 2, "\r\n") == 0 && b[j] == '\n') {
      i += 2, j += 1;
    } else if (b.compare(j, 2, "\r\n") == 0 && a[i] == '\n') {
      i += 1, j += 2;
    } else if (a[i] == b[j]) {
      ++i, ++j;
    } else {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

// Ensures that a changed record is always newer than its previous version, even if the file's
// clock lags behind: with a previous time of 10.000, 9.000 becomes 10.001 and 12.000 stays.
Timestamp later_of_plus_1ms(Timestamp t, Timestamp previous) {
  const auto bumped = previous.plus_nanos(1'000'000);
  return t > bumped ? t : bumped;
}

}  // namespace wendro::daemon::agent_config_files
