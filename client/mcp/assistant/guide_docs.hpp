#pragma once
// The assistant tools that answer from what the client carries, with no daemon connection:
// the guide for AI assistants, the command-line help and the embedded user documentation.

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// Whether `wendro` is on PATH, which tool servers the Claude Code (~/.claude.json) and Codex
// (~/.codex/config.toml) configurations of this account name, and whether the report server
// is among them. Never fails: an unreadable or malformed file lists nothing.
std::string mcp_status_report();

// wendro_guide, wendro_cli_help, wendro_docs_search, wendro_docs_read and wendro_mcp_status.
bool is_guide_docs_tool(std::string_view name);
Result<std::string> run_guide_docs_tool(std::string_view name, const json::Value& arguments);

}  // namespace wendro::client::mcp
