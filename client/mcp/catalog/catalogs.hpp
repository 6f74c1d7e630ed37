#pragma once
// The tool lists the servers answer to tools/list, kept as JSON text and parsed on each call:
// the descriptions are part of the product and read the same everywhere they appear.

#include <string_view>
#include <vector>

#include "protocol/assistant/agent_tools.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

json::Value team_tool_catalog();
json::Value report_tool_catalog();
json::Value session_tool_catalog();
// The three read-only task tools and the seven that change tasks.
json::Value task_read_tool_catalog();
json::Value task_change_tool_catalog();
// {description, inputSchema} of a tool whose one required argument `task` is `property`.
// The areas of the full catalogue, each in its own order.
json::Value notes_lesson_tool_specs();
json::Value time_tool_catalog();
bool is_time_tool(std::string_view name);
json::Value settings_tool_catalog();
json::Value agent_cli_tool_catalog();
json::Value factory_board_tool_catalog();
json::Value factory_project_tool_catalog();
json::Value factory_file_tool_catalog();
json::Value factory_share_tool_catalog();
// The four workspace tools: create, update, open, delete.
json::Value workspace_tool_catalog();
json::Value task_ref_tool_spec(std::string_view description, const json::Value& property);
// The 21 assistant tools the full server offers too (the agent catalogue's read-only views).
bool is_assistant_tool(std::string_view name);
// Whether this agent is the in-app assistant: WENDRO_AGENT_KIND (else the former ZAPH_ name)
// holds exactly "assistant".
bool is_assistant_agent();
// The full server's list (every area in its order).
json::Value mcp_tool_catalog();
// The tools/list form of a catalogue entry: name, description and inputSchema.
json::Value tool_descriptor(const AgentToolSpec& spec);
// One descriptor per spec, in order.
json::Value agent_tool_descriptors(const std::vector<AgentToolSpec>& specs);
// The descriptors of the 21 assistant views the full server offers, in the specs' order.
json::Value assistant_tool_subset(const std::vector<AgentToolSpec>& specs);
// The agent server's list for an ordinary agent or, with `assistant`, an assistant agent.
json::Value agent_tool_list(bool assistant);

// The array held by a catalogue text; the texts are ours, so a parse failure is a build fault.
json::Value catalog_from_text(const char* text);

}  // namespace wendro::client::mcp
