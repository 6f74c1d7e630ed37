#pragma once
// Where a coding tool's files live for one account on this node and in which scope, whether a
// piece of agent configuration applies here, and the applied log that tells a file the system
// wrote apart from one a person edited: the state of a target file and whether applying may
// write it.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/db/engine/database.hpp"
#include "util/managed_scope/file_owner.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/agent_config/rendering.hpp"

namespace wendro::daemon::agent_config_files {

// One account on this node, in one scope: its render context, home and environment, and in a
// project scope the project's folder here (none: the project has no folder on this node).
struct AgentFileEnv {
  AgentRenderContext context;
  std::filesystem::path home;
  std::map<std::string, std::string, std::less<>> env;
  bool project_scope = false;
  std::optional<std::filesystem::path> project_root;
  // Given what this system creates for the account (a daemon running as root writing into
  // another account's home); none: the daemon's own.
  std::optional<scope::FileOwner> owner;
};

std::optional<std::filesystem::path> tool_user_dir(const AgentFileEnv& env, const CodingToolRow& tool);
struct ScopedToolPath {
  std::filesystem::path root;  // the managed root the file is written under
  std::filesystem::path path;
};
// The file `relative` of the tool in the scope, with its managed root: the project root, or the
// home when the tool's folder lies inside it, else that folder itself.
std::optional<ScopedToolPath> tool_scope_path(const AgentFileEnv& env, const CodingToolRow& tool, std::string_view relative);
// The folder an absolute path is read and written under: in a project scope the project root;
// else the home, or the user folder of the first tool (in table order) that holds it. None when
// nothing holds it.
std::optional<std::filesystem::path> managed_root_for_path(const AgentFileEnv& env, const std::filesystem::path& path);
// None when it applies; else "limited to {}", "limited to other nodes", "limited to users {}".
std::optional<std::string> check_applicability(const AgentFileEnv& env, const AgentApplicability& applicability, std::string_view tool_key);
// "user", or "project:" and the project id.
std::string scope_key(const AgentDocScope& scope);
// The logged hash of the file; a store failure is logged and reads as none.
std::optional<std::string> lookup_applied_hash(db::Database& db, const AgentFileEnv& env, std::string_view scope, std::string_view path);

AgentFileState agent_file_state(std::string_view expected, const std::optional<std::string>& current,
                                 const std::optional<std::string>& applied_hash);
// true: write; false: nothing to write; an error: the refusal text.
std::expected<bool, std::string> apply_gate(AgentFileState state, bool overwrite);
// Written atomically inside the root, then logged with the content's hash. Errors: the write's,
// "written, but failed to record the write: {}".
std::expected<void, std::string> write_and_record_agent_file(db::Database& db, const AgentFileEnv& env, std::string_view scope,
                                                             const ScopedToolPath& where, std::string_view content);

std::string sha256_text(std::string_view text);

}  // namespace wendro::daemon::agent_config_files
