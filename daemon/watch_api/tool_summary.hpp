#pragma once
// One short line that says what an agent's tool call asks for, and whether that line shows all
// of it: the approval list, the message list and the waiting-agent texts use the same wording.

#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::daemon::watch_api {

struct ToolDescription {
  std::string text;
  bool shows_all = false;  // nothing of the input is left out of `text`
};

// "Bash: git status", "Read /etc/hosts", "Grep: foo in src", ...; the tool name alone for a
// tool without a known shape or without its main value.
ToolDescription describe_tool_request(std::string_view tool_name, const json::Value& input);

// The text up to its first line feed (a carriage return before it dropped), trimmed.
std::string first_line_trimmed(std::string_view text);

}  // namespace wendro::daemon::watch_api
