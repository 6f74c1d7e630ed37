/*
 * Writes the files that tell a team member's agent program about its team into the member's
 * working folder. materialise_team_skill drives it: first a fresh team snapshot, then the skill
 * texts and, for Claude Code, a settings file, and last the removal of legacy copies. Skill and
 * settings files go through write_managed_file, which keeps a digest of what it wrote in a sidecar
 * beside the snapshot's folder tree. That digest tells a file still as written, which may be
 * replaced or removed, from one a user has edited, which is kept. File access goes through the
 * managed scope functions.
 */
#include "daemon/session_team/members/skill.hpp"

#include <array>
#include <optional>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "daemon/session_team/members/skill_texts.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/writer.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::session_team {

namespace fs = std::filesystem;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::skill");
  return l;
}

// Managed files and sidecars are small; anything larger is not one of ours.
constexpr std::size_t kReadLimit = 1 << 20;

Error refusing(const fs::path& path, const std::string& reason) {
  return Error(fmt::format("refusing {}: {}", path.string(), reason));
}
Error refusing_to_write(const fs::path& path, const std::string& reason) {
  return Error(fmt::format("refusing to write {}: {}", path.string(), reason));
}

// The file's bytes; none when it does not exist. `what` names the read in the error.
Result<std::optional<std::string>> read_scoped(const fs::path& root, const fs::path& path, const std::string& what) {
  auto read = scope::read_in_managed_scope(root, path, kReadLimit);
  if (!read) return std::unexpected(Error(read.error()).context(what));
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*read)->bytes));
}

std::string trimmed(std::string_view text) { return std::string(text::trim_space(text)); }

std::string role_of(const session::TeamMembership& team) { return team.worker ? "worker" : "leader"; }

// RFC 3339 with the offset written "+00:00".
std::string snapshot_time(Timestamp now) {
  // For example "2024-05-01T10:00:00Z" becomes "2024-05-01T10:00:00+00:00"; a text that does not
  // end in 'Z' is left alone.
  auto text = now.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// The creation time makes the text differ from call to call, so it cannot be compared by digest
// the way the managed files are.
std::string team_snapshot(const session::TeamMembership& team, const Uuid& session_id,
                          const std::map<std::string, std::string>& workspace) {
  json::Writer w(true);
  w.begin_object();
  w.key("created_at");
  w.string(snapshot_time(Timestamp::now()));
  w.key("daemon_socket");
  w.string(team.daemon_socket);
  w.key("leader_session_id");
  w.string(team.leader_session_id.to_string());
  w.key("role");
  w.string(role_of(team));
  w.key("roster");
  // A sentence stands where a member list might be expected, since a list written here would go
  // stale as soon as the team changed.
  w.string("call the team_status MCP tool - the roster is live state, not a file");
  w.key("session_id");
  w.string(session_id.to_string());
  w.key("team_id");
  w.string(team.team_id.to_string());
  w.key("team_name");
  w.string(team.team_name);
  w.key("workspace");
  w.begin_object();
  for (const auto& [name, value] : workspace) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// The skill folder of the member's agent program, below the working folder.
fs::path skill_folder(std::string_view provider, std::string_view folder) {
  // Only this provider's skill lies inside the caller's folder; the others have a fixed tool
  // folder. An unknown provider is treated as Claude Code.
  if (provider == "openrouter") return fs::path(folder) / "skills" / "wendro-team";
  if (provider == "opencode") return fs::path(".opencode") / "skills" / "wendro-team";
  if (provider == "codex") return fs::path(".codex") / "skills" / "wendro-team";
  return fs::path(".claude") / "skills" / "wendro-team";
}

// Must name the same providers as skill_folder: one added there alone would still be given Claude
// settings.
bool is_claude_code(std::string_view provider) {
  return provider != "openrouter" && provider != "opencode" && provider != "codex";
}

// symlink_status does not follow links, so a symbolic link is not a regular file here. A missing
// path or a failed query also gives false.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// One legacy copy: removed with its sidecar when a sidecar under either per-project folder
// still records its bytes. Returns the failure to log; none when done or passed over.
std::optional<Error> remove_legacy_copy(const fs::path& root, const fs::path& legacy, const fs::path& skills_dir) {
  auto resolved = scope::resolve_in_managed_scope(root, legacy);
  if (!resolved) return refusing(legacy, resolved.error());
  if (!regular_file(*resolved)) return std::nullopt;
  auto bytes = read_scoped(root, legacy, fmt::format("read {}", legacy.string()));
  if (!bytes) return bytes.error();
  if (!*bytes) return std::nullopt;
  const auto digest = managed_file_digest(**bytes);
  // A missing sidecar or one with another digest leads on to the next folder, while a failed read
  // or a refused path ends the attempt with an error.
  for (std::string_view folder : {".wendro", ".zaph"}) {
    auto sidecar = sidecar_path(root, legacy, folder);
    if (!sidecar) return sidecar.error();
    auto sidecar_resolved = scope::resolve_in_managed_scope(root, *sidecar);
    if (!sidecar_resolved) return refusing(*sidecar, sidecar_resolved.error());
    if (!regular_file(*sidecar_resolved)) continue;
    auto recorded = read_scoped(root, *sidecar, fmt::format("read sidecar {}", sidecar->string()));
    if (!recorded) return recorded.error();
    if (!*recorded || trimmed(**recorded) != digest) continue;
    // The copy goes before its sidecar: if its removal fails, the matching record is still there
    // and a later run can try again.
    if (auto removed = scope::delete_in_managed_scope(root, legacy, skills_dir); !removed)
      return Error(fmt::format("remove {}: {}", legacy.string(), removed.error()));
    if (auto removed = scope::delete_in_managed_scope(root, *sidecar, root / folder); !removed)
      return Error(fmt::format("remove {}: {}", sidecar->string(), removed.error()));
    return std::nullopt;
  }
  // Reached when neither folder holds a matching digest, so nothing shows that the file is still
  // as it was written.
  log().warn("legacy team skill file appears user-edited; leaving it in place", {kv("path", legacy)});
  return std::nullopt;
}

// Tries ten paths, five tool folders times two file names. A failure is logged and the loop goes
// on, so one stubborn file does not protect the others.
void remove_legacy_skill(const fs::path& root) {
  for (const char* tool : {".claude", ".codex", ".opencode", ".wendro", ".zaph"}) {
    const fs::path skills = root / tool / "skills";
    for (const char* name : {"SKILL.md", "coordinator.md"}) {
      const fs::path legacy = skills / "zaph-team" / name;
      if (auto failure = remove_legacy_copy(root, legacy, skills))
        log().warn("could not remove legacy team skill file", {kv("path", legacy), kv("error", failure->to_string())});
    }
  }
}

}  // namespace

// Sidecars store exactly this text. Changing the hash or its format would make files already on
// disk look user-edited, and they would no longer be updated.
std::string managed_file_digest(std::string_view bytes) { return crypto::sha256_hex(crypto::as_bytes(bytes)); }

// Mirrors the file's place below the root: root "/w", path "/w/.codex/skills/wendro-team/SKILL.md"
// and folder ".wendro" give "/w/.wendro/.codex/skills/wendro-team/SKILL.md.sha256". Keeping the
// subfolders stops files of the same name from sharing a sidecar.
Result<fs::path> sidecar_path(const fs::path& root, const fs::path& path, std::string_view folder) {
  fs::path below;
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end() && p != path.end() && *r == *p; ++r, ++p) {
  }
  // A root written with a trailing separator ends in an empty component.
  const bool under = r == root.end() || (std::next(r) == root.end() && r->empty());
  // The match is by path component and purely textual, so links and ".." are not resolved. For
  // root "/w/" the loop stops at the empty last component, which still counts as under. A path
  // elsewhere keeps just its file name.
  if (under) {
    for (; p != path.end(); ++p) below /= *p;
  } else {
    below = path.filename();
  }
  fs::path out = root / fs::path(folder) / below;
  // A path equal to the root leaves `below` empty and is refused, as there is no file to record.
  if (!out.has_filename() || below.empty()) return fail("sidecar path has no file name");
  return out.parent_path() / (out.filename().string() + ".sha256");
}

// Writes when the file is missing, or when its bytes match the sidecar but differ from `content`.
// A file whose bytes do not match the record is kept, and the call still succeeds, so success does
// not mean that `content` is on disk.
Result<void> write_managed_file(const fs::path& root, const fs::path& path, std::string_view content,
                                std::string_view folder) {
  auto sidecar = sidecar_path(root, path, folder);
  if (!sidecar) return std::unexpected(sidecar.error());
  // Both paths are resolved before anything is written, so a refused sidecar cannot leave behind a
  // new file without its record.
  if (auto resolved = scope::resolve_in_managed_scope(root, path); !resolved) return std::unexpected(refusing(path, resolved.error()));
  if (auto resolved = scope::resolve_in_managed_scope(root, *sidecar); !resolved)
    return std::unexpected(refusing(*sidecar, resolved.error()));
  const auto wanted = managed_file_digest(content);
  auto existing = read_scoped(root, path, fmt::format("read existing managed file {}", path.string()));
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    auto recorded = read_scoped(root, *sidecar, fmt::format("read sidecar {}", sidecar->string()));
    if (!recorded) return std::unexpected(recorded.error());
    const std::string digest = *recorded ? trimmed(**recorded) : std::string();
    // A missing or blank sidecar gives an empty digest, so an existing file with no record counts
    // as the user's own.
    if (digest.empty() || digest != managed_file_digest(**existing)) {
      log().warn("managed skill file appears user-edited; preserving on-disk copy", {kv("path", path)});
      return {};
    }
    // Here the recorded digest is also that of the bytes on disk, so a match with the wanted one
    // means the file is up to date.
    if (digest == wanted) return {};
  }
  if (auto written = scope::write_in_managed_scope(root, path, content); !written)
    return std::unexpected(refusing_to_write(path, written.error()));
  // The record must follow the new bytes: with the old digest left in place, the next call would
  // take the file for user-edited.
  if (auto written = scope::write_in_managed_scope(root, *sidecar, wanted); !written)
    return std::unexpected(refusing_to_write(*sidecar, written.error()));
  return {};
}

// The text depends on `cli` alone, so an unchanged path gives the same digest and no rewrite,
// while a moved executable makes an unedited settings file be written again with the new hook
// command.
std::string claude_team_settings(const fs::path& cli) {
  json::Writer w(true);
  w.begin_object();
  w.key("hooks");
  w.begin_object();
  w.key("Stop");
  w.begin_array();
  w.begin_object();
  w.key("hooks");
  w.begin_array();
  w.begin_object();
  w.key("command");
  w.string(text::lossy_utf8(cli.string()) + " internal stop");
  w.key("type");
  w.string("command");
  w.end_object();
  w.end_array();
  w.key("matcher");
  w.string("*");
  w.end_object();
  w.end_array();
  w.end_object();
  w.key("permissions");
  w.begin_object();
  w.key("allow");
  w.begin_array();
  static constexpr std::array kTeamCommands{"ls",    "get",  "status", "workers", "roster", "inbox",
                                            "wait",  "models", "send", "report",  "summary"};
  static constexpr std::array kInternalCommands{"stop", "notify-state", "name-session"};
  // Two prefixes times eleven team and three internal commands give 28 entries, the first being
  // "Bash(wendro team ls:*)"; the tool server's wildcard after the loop makes 29.
  for (const char* prefix : {"wendro", "zaph"}) {
    for (const char* command : kTeamCommands) w.string(fmt::format("Bash({} team {}:*)", prefix, command));
    for (const char* command : kInternalCommands) w.string(fmt::format("Bash({} internal {}:*)", prefix, command));
  }
  w.string("mcp__wendro-team__*");
  w.end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

// The first failed write ends the call with its error, and files written before it stay. Calling
// again is fine: the snapshot is replaced and the managed files are compared by digest.
Result<void> materialise_team_skill(const fs::path& working_dir, const session::TeamMembership& team, const Uuid& session_id,
                                    const std::map<std::string, std::string>& env, const TeamSkillPlace& place) {
  std::map<std::string, std::string> workspace;
  // Only the worker variables are copied into the snapshot; the rest of the session's environment
  // stays out of the file.
  for (const auto& [name, value] : pty_holder::mirrored_session_env(env))
    if (name.starts_with("WENDRO_WORKER_") || name.starts_with("ZAPH_WORKER_")) workspace.emplace(name, value);
  const fs::path snapshot = working_dir / place.folder / "team.json";
  const auto snapshot_text = team_snapshot(team, session_id, workspace);
  // The snapshot is overwritten on each call without a sidecar, so edits to it do not last.
  if (auto written = scope::write_in_managed_scope(working_dir, snapshot, snapshot_text); !written)
    return std::unexpected(refusing_to_write(snapshot, written.error()));

  const fs::path skill = working_dir / skill_folder(team.provider_name, place.folder);
  if (auto w = write_managed_file(working_dir, skill / "SKILL.md", kTeamSkillText, place.folder); !w) return w;
  if (auto w = write_managed_file(working_dir, skill / "coordinator.md", kTeamCoordinatorText, place.folder); !w) return w;
  // A settings.json that was already there without a matching sidecar is kept as it is, so the
  // hook and the permissions are not added to it.
  if (is_claude_code(team.provider_name)) {
    const auto settings = claude_team_settings(place.cli);
    if (auto w = write_managed_file(working_dir, working_dir / ".claude" / "settings.json", settings, place.folder); !w)
      return w;
  }
  // Comes last, so legacy copies go only once the steps above have succeeded. It returns nothing,
  // and its failures are logged without failing the call.
  remove_legacy_skill(working_dir);
  log().debug("materialised team skill",
              {kv("team_id", team.team_id.to_string()), kv("session_id", session_id.to_string()),
               kv("provider_id", team.provider_name), kv("role", role_of(team)), kv("working_dir", working_dir)});
  return {};
}

}  // namespace wendro::daemon::session_team
