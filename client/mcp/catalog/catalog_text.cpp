#include <cstdio>
#include <cstdlib>

#include "client/mcp/catalog/catalogs.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {

json::Value catalog_from_text(const char* text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) {
    std::fputs("wendro: a built-in tool catalogue is not a JSON array\n", stderr);
    std::abort();
  }
  return std::move(*parsed);
}

json::Value mcp_tool_catalog() {
  // TODO(next session): the notes, task, time, settings, agent CLI, factory, workspace and
  // assistant areas, in their order before and after the session tools.
  return session_tool_catalog();
}

json::Value agent_tool_list(bool) {
  // TODO(next session): the embedded agent tool specs (agent, messaging and assistant scopes).
  return json::Value(json::Array{});
}

}  // namespace wendro::client::mcp
