#pragma once
// The lessons tools of `wendro mcp`: the lessons the user approved for the repository an agent
// works in, and a proposal of a new one for the user's review. Each opens a connection of its
// own for its one request.

#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// One line "- <name> (<repository>): <body>" per lesson of a repository (the global ones are
// in the agent's instructions already), or the text that says there is none.
std::string repository_lessons_text(const std::vector<KnowledgeEntry>& entries);

// Where a proposal comes from: "<host> - <working folder's name>", the host alone when the
// folder has no name; the host from HOSTNAME, else COMPUTERNAME, else "agent".
std::string lesson_source_label();

bool is_lessons_tool(std::string_view name);
Task<Result<std::string>> run_lessons_tool(const std::string& name, const json::Value& arguments,
                                           const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
