#pragma once
// What a node renders agent configuration for (the node, its system and one OS account), the
// accounts that can receive it, the outcome of writing one file, and the coding tools.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/applicability.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct AgentRenderContext {
  std::optional<Uuid> node_id;
  std::string node;
  AgentOs os{};
  std::string arch;  // of the daemon's build, such as "x86_64"
  std::string user;
  std::string home;
  std::string shell;
  std::map<std::string, std::string> vars;
};
REC_DECLARE(AgentRenderContext)

struct AgentTargetUser {
  std::string user;
  std::string home;
  bool is_default = false;  // the account rendered for when none is named
};
REC_DECLARE(AgentTargetUser)

struct AgentApplyResult {
  std::string item;
  std::string provider;
  std::string abs_path;
  bool written = false;  // false: the file was left as it was
  std::optional<std::string> error;
};
REC_DECLARE(AgentApplyResult)

struct AgentProviderInfo {
  std::string key;
  std::string label;
  std::optional<std::string> user_instructions;
  std::optional<std::string> project_instructions;
  std::optional<std::string> user_dir;
  std::vector<AgentAssetKind> user_kinds;
  std::vector<AgentAssetKind> project_kinds;
};
REC_DECLARE(AgentProviderInfo)

}  // namespace wendro
