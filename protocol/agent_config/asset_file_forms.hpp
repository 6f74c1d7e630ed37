#pragma once
// Agent and command files in each coding tool's own form. Assets are stored once as Markdown
// with an optional front matter; some tools want another shape in their folders: an agent
// that declares itself a subagent or carries a name, a command as TOML with the tool's own
// argument placeholder. Each conversion returns its input unchanged for the standard form.

#include <string>
#include <string_view>

#include "protocol/agent_config/coding_tools.hpp"
#include "util/error.hpp"

namespace wendro {

// The text written into the tool's agents folder. Subagent and named forms keep only the
// description (the asset's name when it has none), the mode or the name, and the body.
std::string agent_file_for_tool(std::string_view text, AgentFileFormat format, std::string_view asset_name);
// The text stored for an agent file read from a tool's folder; `reshaped` is set for tools
// whose agent form is not the standard one: then only the name (else `fallback_name`, the
// file's name) and the description are kept.
std::string agent_file_from_tool(std::string_view text, bool reshaped, std::string_view fallback_name);

// A stored command as the TOML table {description?, prompt} with "$ARGUMENTS" written as
// "{{args}}". Error: "failed to encode Gemini command TOML".
Result<std::string> markdown_to_gemini_command(std::string_view text, bool toml_form);
// The way back. Errors: "invalid Gemini command TOML" (the parser's report as its cause),
// "Gemini command has no prompt".
Result<std::string> gemini_command_to_markdown(std::string_view text, bool toml_form);

}  // namespace wendro
