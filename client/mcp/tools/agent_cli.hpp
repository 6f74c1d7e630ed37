#pragma once
// The agent program tools of `wendro mcp`: the versions of the coding-agent programs a node's
// agent account runs (Claude Code, Codex, OpenCode), updating the ones that fell behind, and
// the node's automatic updates. Every argument is read before anything is sent.

#include <optional>
#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// "enabled", a JSON boolean; else "enabled is required: true or false".
Result<bool> auto_update_enabled_arg(const json::Value& arguments);
// "node": a string's trimmed text, none when blank, null or absent; any other value fails
// "node must be a node name or id".
Result<std::optional<std::string>> agent_cli_node_arg(const json::Value& arguments);

struct AgentCliTarget {
  Uuid node_id;
  bool other_node = false;  // not the node the client is connected to
};
// The node `reference` names in the cluster, by id, name or id prefix.
Result<AgentCliTarget> agent_cli_target_node(const ClusterInfo& cluster, std::string_view reference);

// The reply of every agent program tool: a heading, then one line per agent program check.
std::string agent_clis_text(const AiSetupStatus& status);

bool is_agent_cli_tool(std::string_view name);
Task<Result<std::string>> run_agent_cli_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
