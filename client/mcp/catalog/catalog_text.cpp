/*
 * Builds the JSON tool lists that an MCP server shows its clients. The full catalogue joins the
 * arrays of the separate areas in a fixed order and ends with the assistant's views, picked by
 * name from the agent specs; the agent lists are made from the specs directly. The spec-based
 * lists share one descriptor function, so a tool looks the same in each of them.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "client/mcp/catalog/catalogs.hpp"
#include "protocol/assistant/agent_tools.hpp"
#include "util/env_legacy.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {

json::Value catalog_from_text(const char* text) {
  auto parsed = json::parse(text);
  // A built-in text that does not parse is a defect in the program, not bad input, so the process
  // stops; callers can rely on getting an array.
  if (!parsed || !parsed->is_array()) {
    std::fputs("wendro: a built-in tool catalogue is not a JSON array\n", stderr);
    std::abort();
  }
  return std::move(*parsed);
}

// Matching is exact and case-sensitive. A name added here is offered as soon as the agent specs
// hold it, so run_assistant_tool needs a branch for it too, or calls end in its not-available
// reply.
bool is_assistant_tool(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "wendro_docs_search",    "wendro_docs_read",     "wendro_guide",         "wendro_cli_help",
      "wendro_mcp_status",     "wendro_cluster_status", "wendro_cluster_config", "wendro_list_sessions",
      "wendro_list_workspaces", "wendro_list_reports", "wendro_read_report",   "wendro_change_history",
      "wendro_factory_users",  "wendro_change_entry",  "wendro_list_teams",    "wendro_github_prs",
      "wendro_azure_devops",   "wendro_daemon_log",    "wendro_app_clients",   "wendro_app_log",
      "wendro_app_perf"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

bool is_assistant_agent() {
  const EnvValue kind = env_var_with_legacy("AGENT_KIND");
  const auto* value = std::get_if<std::optional<std::string>>(&kind);
  // get_if gives null when the variant holds another alternative, and an unset variable is an
  // empty optional, which equals no text; both mean false.
  return value && *value == "assistant";
}

json::Value mcp_tool_catalog() {
  json::Array out;
  // `area` is a copy because the elements of an initializer list are const; its tools are then
  // moved out of that copy.
  for (json::Value area : {notes_lesson_tool_specs(), task_read_tool_catalog(), task_change_tool_catalog(),
                           time_tool_catalog(), settings_tool_catalog(), agent_cli_tool_catalog(),
                           factory_board_tool_catalog(), factory_project_tool_catalog(), factory_file_tool_catalog(),
                           factory_share_tool_catalog(), workspace_tool_catalog(), session_tool_catalog()})
    if (area.is_array())
      for (auto& tool : area.as_array()) out.push_back(std::move(tool));
  // The assistant's read-only views come from the agent catalogue, in its order; its task,
  // factory overview and proposal entries are served by other areas or not at all here.
  json::Value views = assistant_tool_subset(load_agent_tools());
  for (auto& tool : views.as_array()) out.push_back(std::move(tool));
  return json::Value(std::move(out));
}

json::Value agent_tool_descriptors(const std::vector<AgentToolSpec>& specs) {
  json::Array out;
  for (const auto& spec : specs) out.push_back(tool_descriptor(spec));
  return json::Value(std::move(out));
}

json::Value assistant_tool_subset(const std::vector<AgentToolSpec>& specs) {
  json::Array out;
  for (const auto& spec : specs)
    if (is_assistant_tool(spec.name)) out.push_back(tool_descriptor(spec));
  return json::Value(std::move(out));
}

json::Value tool_descriptor(const AgentToolSpec& spec) {
  json::Object out;
  out.push_back(json::Member{"name", json::Value(spec.name)});
  out.push_back(json::Member{"description", json::Value(spec.description)});
  // MCP clients look the schema up under this exact camel-case key.
  out.push_back(json::Member{"inputSchema", spec.input_schema});
  return json::Value(std::move(out));
}

json::Value agent_tool_list(bool assistant) { return agent_tool_descriptors(agent_tools_for(assistant)); }

}  // namespace wendro::client::mcp
