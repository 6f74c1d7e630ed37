/*
 * Fixes the serialized names of MCP server descriptions, in which all four fields are required.
 */
#include "protocol/agent/mcp_server.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(McpServerScope, V(User, "user"), V(Project, "project"), V(Workspace, "workspace"))
REC_RECORD(McpServerInfo, F(name).req(), F(scope).req(), F(transport).req(), F(detail).req())

}  // namespace wendro
