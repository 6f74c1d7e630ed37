#pragma once
// The workspace tools of the full server: add a workspace for a folder on this node, change a
// workspace's settings, bring one up from a saved layout, and delete one. Arguments are read
// and checked before any daemon connection is opened.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/project/project.hpp"

namespace wendro::client::mcp {

bool is_workspace_tool(std::string_view name);
Task<Result<std::string>> run_workspace_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings);

struct WorkspaceOpenArgs {
  std::string workspace;              // a name or id
  std::optional<std::string> layout;  // none: the workspace's default layout
  std::chrono::seconds timeout{120};  // for one slot to start and report ready
  std::optional<Uuid> node;           // where slots start when the workspace names no node
};

Result<WorkspaceOpenArgs> read_workspace_open_args(const json::Value& arguments);
Result<client_message::CreateProject> read_workspace_create_args(const json::Value& arguments);
Result<client_message::UpdateProject> read_workspace_update_args(const json::Value& arguments);
// The project `text` names: its id, else the one project whose name matches regardless of ASCII case.
Result<Project> find_workspace(const std::vector<Project>& projects, std::string_view text);

}  // namespace wendro::client::mcp
