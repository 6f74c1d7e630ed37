#include <cstdio>
#include <cstdlib>

#include "client/mcp/catalog/catalogs.hpp"
#include "protocol/assistant/agent_tools.hpp"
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

json::Value tool_descriptor(const AgentToolSpec& spec) {
  json::Object out;
  out.push_back(json::Member{"name", json::Value(spec.name)});
  out.push_back(json::Member{"description", json::Value(spec.description)});
  out.push_back(json::Member{"inputSchema", spec.input_schema});
  return json::Value(std::move(out));
}

json::Value agent_tool_list(bool assistant) {
  json::Array out;
  for (const auto& spec : agent_tools_for(assistant)) out.push_back(tool_descriptor(spec));
  return json::Value(std::move(out));
}

}  // namespace wendro::client::mcp
