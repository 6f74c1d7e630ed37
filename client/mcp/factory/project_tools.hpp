#pragma once
// The nine factory project and account tools of the full tool server: create, change, remove
// and dry-run projects, create factory users and install their agent programs, and the
// factory's GitHub accounts.

#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_factory_project_tool(std::string_view name);
Task<Result<std::string>> call_factory_project_tool(std::string name, json::Value arguments, const ToolConnectSettings& settings);

// The refusal of a repository creation that failed; none when it was made.
std::optional<std::string> create_repo_reply_text(const server_message::FactoryInspection& reply);

// `wendro_factory_user_install_cli`'s user (a factory user, or a person's name as one) and
// program (claude when none is named; OpenRouter has none to install).
struct InstallCliArgs {
  std::string user;
  AgentProvider provider{};
};
Result<InstallCliArgs> read_install_cli_args(const json::Value& arguments);

}  // namespace wendro::client::mcp
