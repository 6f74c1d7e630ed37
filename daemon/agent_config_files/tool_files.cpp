#include "daemon/agent_config_files/tool_files.hpp"

#include "daemon/agent_config_files/managed_file_write.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/hash.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

const Log& config_log() {
  static const Log l("wendro_daemon::agent_config");
  return l;
}

bool inside(const fs::path& folder, const fs::path& root) {
  auto rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

template <class T, class F>
std::string joined(const std::vector<T>& items, F&& text) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + text(item);
  return out;
}

}  // namespace

std::string sha256_text(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

std::optional<fs::path> tool_user_dir(const AgentFileEnv& env, const CodingToolRow& tool) {
  if (!tool.user_folder) return std::nullopt;
  std::optional<std::string_view> value;
  if (!tool.user_folder->env_var.empty())
    if (auto it = env.env.find(tool.user_folder->env_var); it != env.env.end()) value = it->second;
  auto folder = resolve_user_folder(tool, env.home.string(), value);
  if (!folder) return std::nullopt;
  return fs::path(*folder);
}

std::optional<ScopedToolPath> tool_scope_path(const AgentFileEnv& env, const CodingToolRow& tool, std::string_view relative) {
  if (env.project_scope) {
    if (!env.project_root) return std::nullopt;
    return ScopedToolPath{*env.project_root, *env.project_root / relative};
  }
  auto folder = tool_user_dir(env, tool);
  if (!folder) return std::nullopt;
  return ScopedToolPath{inside(*folder, env.home) ? env.home : *folder, *folder / relative};
}

std::optional<fs::path> managed_root_for_path(const AgentFileEnv& env, const fs::path& path) {
  if (env.project_scope) {
    if (env.project_root && inside(path, *env.project_root)) return *env.project_root;
    return std::nullopt;
  }
  if (inside(path, env.home)) return env.home;
  for (const auto& tool : coding_tools())
    if (auto folder = tool_user_dir(env, tool); folder && inside(path, *folder)) return *folder;
  return std::nullopt;
}

std::optional<std::string> check_applicability(const AgentFileEnv& env, const AgentApplicability& a, std::string_view tool_key) {
  if (!a.os.empty() && std::find(a.os.begin(), a.os.end(), env.context.os) == a.os.end())
    return fmt::format("limited to {}", joined(a.os, [](AgentOs os) { return std::string(rec::enum_name(os)); }));
  if (!a.nodes.empty() && (!env.context.node_id || std::find(a.nodes.begin(), a.nodes.end(), *env.context.node_id) == a.nodes.end()))
    return std::string("limited to other nodes");
  if (!a.users.empty() &&
      std::none_of(a.users.begin(), a.users.end(), [&](const std::string& u) { return text::iequals_ascii(u, env.context.user); }))
    return fmt::format("limited to users {}", joined(a.users, [](const std::string& u) { return u; }));
  if (!a.providers.empty() && std::find(a.providers.begin(), a.providers.end(), tool_key) == a.providers.end())
    return fmt::format("limited to {}", joined(a.providers, [](const std::string& p) { return p; }));
  return std::nullopt;
}

std::string scope_key(const AgentDocScope& scope) {
  if (const auto* project = std::get_if<AgentDocScope::Project>(&scope.v)) return "project:" + project->project_id.to_string();
  return "user";
}

std::optional<std::string> lookup_applied_hash(db::Database& db, const AgentFileEnv& env, std::string_view scope, std::string_view path) {
  auto hash = db::load_applied_hash(db, scope, env.context.user, path);
  if (!hash) {
    config_log().warn("failed to read agent applied log", {kv("error", hash.error().to_string())});
    return std::nullopt;
  }
  return *hash;
}

AgentFileState agent_file_state(std::string_view expected, const std::optional<std::string>& current,
                                 const std::optional<std::string>& applied_hash) {
  switch (classify_managed_file(expected, current, true, applied_hash)) {
    case ManagedFileState::Absent: return AgentFileState::Missing;
    case ManagedFileState::Identical: return AgentFileState::InSync;
    case ManagedFileState::Unchanged: return AgentFileState::Outdated;
    case ManagedFileState::Edited: return AgentFileState::LocalEdit;
    case ManagedFileState::Foreign: return AgentFileState::Diverged;
  }
  return AgentFileState::Diverged;
}

std::expected<bool, std::string> apply_gate(AgentFileState state, bool overwrite) {
  std::optional<ManagedFileState> managed;
  switch (state) {
    case AgentFileState::Missing: managed = ManagedFileState::Absent; break;
    case AgentFileState::InSync: managed = ManagedFileState::Identical; break;
    case AgentFileState::Outdated: managed = ManagedFileState::Unchanged; break;
    case AgentFileState::LocalEdit: managed = ManagedFileState::Edited; break;
    case AgentFileState::Diverged: managed = ManagedFileState::Foreign; break;
    default: return false;  // nothing to write for the other states
  }
  auto decision = managed_write_decision(*managed, overwrite);
  if (!decision) return std::unexpected(std::move(decision.error()));
  return *decision == ManagedWrite::Write;
}

std::expected<void, std::string> write_and_record_agent_file(db::Database& db, const AgentFileEnv& env, std::string_view scope,
                                                             const ScopedToolPath& where, std::string_view content) {
  return write_recorded_file(db, ManagedWriter{.user = env.context.user, .options = {.mode = std::nullopt, .owner = env.owner}}, scope,
                             ManagedTarget{.root = where.root, .path = where.path}, content, false, false);
}

}  // namespace wendro::daemon::agent_config_files
