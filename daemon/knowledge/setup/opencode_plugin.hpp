#pragma once
// The OpenCode plugin the daemon owns, `plugins/wendro.js`: it reports waiting states and the
// task tool's sub-agents through `wendro internal notify-state`, and registers the `wendro` MCP
// server unless the user wrote an entry of that name. Its first line marks it as the daemon's.

#include <string>
#include <string_view>

namespace wendro::knowledge {

inline constexpr std::string_view kManagedFileMark = "// wendro:managed";

// The plugin with the client program written as a JSON string literal.
std::string opencode_plugin_text(std::string_view client_program);

// At least as long as the mark and starting with it.
bool is_managed_plugin_text(std::string_view text);

}  // namespace wendro::knowledge
