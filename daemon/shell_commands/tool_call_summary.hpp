#pragma once
// One-line summaries of the search tool calls an agent waits to have approved (Glob and Grep),
// for a companion device: the text, and whether it shows the whole call, so that the device
// may offer approval without the raw input. The tool input is read, never changed.

#include <optional>
#include <string>

#include "util/json/value.hpp"

namespace wendro::daemon::shell_commands {

struct ToolCallSummary {
  std::string text;
  bool complete = false;
};

// The "pattern" text trimmed; none when missing, not a string or empty after trimming.
std::optional<std::string> tool_input_pattern(const json::Value& input);

struct SearchPathText {
  std::string text;  // the prefix, then " in " and the path when there is one
  bool single_line = false;  // neither the pattern nor the path holds a line break
};
SearchPathText append_search_path(const json::Value& input, std::string prefix);

ToolCallSummary describe_glob_call(const json::Value& input, const std::string& pattern);
ToolCallSummary describe_grep_call(const json::Value& input, const std::string& pattern);

}  // namespace wendro::daemon::shell_commands
