/*
 * Describes the workspace tools to an MCP client: create, update, open and delete. One JSON array
 * in a raw string literal holds each tool's name, its description and the schema of its arguments,
 * and workspace_tool_catalog turns it into a JSON value through catalog_from_text. The code here
 * carries out none of the operations; the limits named in the descriptions, such as who may
 * delete, are text for the caller to read.
 */
#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// The argument that names the workspace is not the same in all tools: update takes project_id, a
// UUID, while open and delete take workspace, a name or an id. In update, an omitted field and an
// empty one differ: passing "description": "" clears the description, and the same call without
// description leaves it as it is. The compiler does not check the JSON, so a missing comma or
// brace is found only when the text is parsed.
constexpr const char* kWorkspaceTools = R"j([
{"name": "wendro_workspace_create",
 "description": "Add a Wendro workspace for an existing folder on this node, only when the user asks for one. The folder must be an absolute path your own account owns. Sessions in the workspace run as your account: if the node's default session user is someone else, pass run_as_user with your own account name. Returns the workspace; an identical workspace that already exists is returned as is.",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "Workspace name shown in the app, e.g. the repository name"},
   "dir": {"type": "string", "description": "Absolute path of the workspace folder on this node"},
   "description": {"type": "string", "description": "One line on what the workspace is"},
   "run_as_user": {"type": "string", "description": "OS account sessions in this workspace run as on this node. Omit to use the node's default session user"}},
   "required": ["name", "dir"]}},
{"name": "wendro_workspace_update",
 "description": "Change an existing Wendro workspace's settings, only when the user asks: its name, description, folder, the OS account its sessions and agents run as, or its default terminal shell. Omit a field to leave it unchanged; pass an empty string for description, run_as_user or default_shell to clear it. From an agent session the workspace must be on this node, in a folder your own account owns, and run as your account. Returns the updated workspace.",
 "inputSchema": {"type": "object", "properties": {
   "project_id": {"type": "string", "description": "Workspace id (UUID), from wendro_list_workspaces"},
   "name": {"type": "string", "description": "New workspace name"},
   "description": {"type": "string", "description": "New one-line description; empty clears it"},
   "dir": {"type": "string", "description": "New absolute path of the workspace folder on the workspace's node"},
   "run_as_user": {"type": "string", "description": "OS account sessions and agents in this workspace run as on every node; replaces per-node entries. Empty clears it back to the node's default session user"},
   "default_shell": {"type": "string", "description": "Default shell for new terminals by the node's command name, e.g. Zsh or PowerShell Core; empty clears it back to the node default"}},
   "required": ["project_id"]}},
{"name": "wendro_workspace_open",
 "description": "Bring a Wendro workspace up from one of its saved layouts, only when the user asks: start every terminal, command and agent of the layout that is not running yet (in dependency order, waiting for each one's readiness check) and reuse the ones that are. Calling it twice starts nothing new. Returns each slot with the session or agent id it is, and whether it started now.",
 "inputSchema": {"type": "object", "properties": {
   "workspace": {"type": "string", "description": "Workspace name or id, from wendro_list_workspaces"},
   "layout": {"type": "string", "description": "Layout name or id. Omit for the workspace's default layout"}},
   "required": ["workspace"]}},
{"name": "wendro_workspace_delete",
 "description": "Delete a Wendro workspace, only when the user asks for it: removes the workspace entry from Wendro and stops and removes its sessions. The folder on disk and its files are never touched. Agent sessions are refused; it needs the user's own credential (the same as `wendro workspace rm`). Returns the deleted workspace.",
 "inputSchema": {"type": "object", "properties": {
   "workspace": {"type": "string", "description": "Workspace name or id, from wendro_list_workspaces. A name several workspaces share is refused with their ids"}},
   "required": ["workspace"]}}
])j";

}  // namespace

// The constant has internal linkage, so other code gets the catalog through this call. Each call
// passes the text to catalog_from_text again.
json::Value workspace_tool_catalog() { return catalog_from_text(kWorkspaceTools); }

}  // namespace wendro::client::mcp
