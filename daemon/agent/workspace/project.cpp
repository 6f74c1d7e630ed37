// A workspace with its own folder, made and turned into a project of this node in one request.

#include "daemon/agent/workspace/records.hpp"

#include "daemon/agent/workspace/unified.hpp"
#include "daemon/db/projects/projects.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace {

// Makes the workspace record first, then derives the project from it, so both share one id and the
// unified migration later sees the workspace as already converted.
Result<Project> create_workspace_project(const AgentServices& s, const client_message::CreateWorkspaceProject& request) {
  if (text::trim_space(request.name).empty()) return fail("A workspace needs a name.");
  // Checked before the workspace is made, so that a node unable to store projects does not end up
  // with a workspace that has none.
  if (!s.db || !s.store_new_project) return fail("agent storage is unavailable");
  const client_message::CreateAgentWorkspace workspace_request{.name = request.name, .node_id = std::nullopt,
                                                              .project_id = std::nullopt};
  auto workspace = handle_create_agent_workspace(s, workspace_request, request.dir);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto row = project_from_agent_workspace(*workspace);
  if (!s.this_node) row.node_id.reset();  // a standalone node's projects name no node
  return s.store_new_project(row);
}

}  // namespace

// Failure is an ordinary reply too, not a handler error. Both replies carry the request_id, so the
// client can match either to its request.
ServerMessage create_workspace_project_reply(const AgentServices& s, const client_message::CreateWorkspaceProject& request) {
  auto made = create_workspace_project(s, request);
  if (!made) return ServerMessage::make(server_message::WorkspaceProjectError{request.request_id, made.error().to_string()});
  return ServerMessage::make(server_message::WorkspaceProjectCreated{request.request_id, std::move(*made)});
}

}  // namespace wendro::daemon::agent
