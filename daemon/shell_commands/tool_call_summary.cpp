#include "daemon/shell_commands/tool_call_summary.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "util/text/unicode.hpp"

namespace wendro::daemon::shell_commands {

namespace {

constexpr std::array<std::string_view, 2> kGlobKeys = {"path", "pattern"};
constexpr std::array<std::string_view, 14> kGrepKeys = {
    "-i",      "-n",      "-A",        "-B",         "-C",         "path",        "glob",
    "type",    "offset",  "pattern",   "context",    "multiline",  "head_limit",  "output_mode",
};

// A text parameter: a string, trimmed, empty counting as absent.
std::optional<std::string> text_param(const json::Value& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const json::Value* v = input.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim_unicode_space(v->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool has_line_break(const std::optional<std::string>& s) {
  return s && s->find_first_of("\r\n") != std::string::npos;
}

bool only_known_keys(const json::Value& input, std::span<const std::string_view> known) {
  if (!input.is_object()) return false;
  return std::ranges::all_of(input.as_object(), [&](const json::Member& m) {
    return std::ranges::find(known, std::string_view(m.key)) != known.end();
  });
}

ToolCallSummary describe_search(const json::Value& input, std::string prefix, std::span<const std::string_view> known) {
  auto line = append_search_path(input, std::move(prefix));
  return {std::move(line.text), line.single_line && only_known_keys(input, known)};
}

}  // namespace

std::optional<std::string> tool_input_pattern(const json::Value& input) { return text_param(input, "pattern"); }

SearchPathText append_search_path(const json::Value& input, std::string prefix) {
  auto path = text_param(input, "path");
  auto pattern = text_param(input, "pattern");
  SearchPathText out{std::move(prefix), !has_line_break(path) && !has_line_break(pattern)};
  if (path) out.text += " in " + *path;
  return out;
}

ToolCallSummary describe_glob_call(const json::Value& input, const std::string& pattern) {
  return describe_search(input, "Glob: " + pattern, kGlobKeys);
}

ToolCallSummary describe_grep_call(const json::Value& input, const std::string& pattern) {
  return describe_search(input, "Grep: " + pattern, kGrepKeys);
}

}  // namespace wendro::daemon::shell_commands
