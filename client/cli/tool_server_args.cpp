// The stdio tool servers that live under other command families: `team mcp` and `report mcp`.

#include "client/cli/declarations.hpp"

namespace wendro::client::cli {

void add_tool_server_builders(ArgBuilders& b) {
  b["team"] = [](Command& c) {
    c.sub(command("mcp", "Serve the team coordination tools over MCP (stdio). Started inside a team session; not for "
                         "interactive use"));
  };
  b["report"] = [](Command& c) {
    c.sub(command("mcp", "Serve the report tools over MCP (stdio), for agents posting reports"));
  };
}

}  // namespace wendro::client::cli
