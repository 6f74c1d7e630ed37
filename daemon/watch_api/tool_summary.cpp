/*
 * Turns a tool name and its JSON input into a short text and decides whether that text may stand
 * for the whole input. A known tool contributes one main value, such as a command or a path;
 * without it the result falls back to the bare name. For most tools that can set `shows_all`, the
 * shown value must have no line break and the input no member outside a fixed list, so an
 * unfamiliar member turns the flag off. File edits and agent tasks leave it false.
 */
#include "daemon/watch_api/tool_summary.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "util/text/unicode.hpp"

namespace wendro::daemon::watch_api {

namespace {

using Members = std::initializer_list<std::string_view>;

// The member as trimmed text; none when missing, not a string or blank.
std::optional<std::string> value_of(const json::Value& input, std::string_view key) {
  const json::Value* member = input.is_object() ? input.find(key) : nullptr;
  if (!member || !member->is_string()) return std::nullopt;
  auto trimmed = text::trim_unicode_space(member->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A lone carriage return counts as a break here, though `first_line_trimmed` cuts only at a line
// feed. A command "a\rb" is therefore kept whole in the text but not marked as fully shown.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// An object whose members are all among `allowed`.
bool only_members(const json::Value& input, Members allowed) {
  if (!input.is_object()) return false;
  // Only the keys are compared. A listed member may be present without appearing in the text, as
  // `timeout` does for Bash.
  return std::all_of(input.as_object().begin(), input.as_object().end(), [&](const json::Member& m) {
    return std::find(allowed.begin(), allowed.end(), m.key) != allowed.end();
  });
}

// "Glob: pattern in path" and the like; shows all when neither value breaks a line and the
// input holds nothing else.
ToolDescription pattern_in_path(std::string_view label, const std::string& pattern, const json::Value& input,
                                Members allowed) {
  ToolDescription d{.text = std::string(label) + ": " + pattern};
  auto path = value_of(input, "path");
  if (path) d.text += " in " + *path;
  // Pattern "foo" with path "src" gives "Grep: foo in src" and true; one member outside `allowed`
  // makes it false. A missing path does no harm.
  d.shows_all = !has_line_break(pattern) && !(path && has_line_break(*path)) && only_members(input, allowed);
  return d;
}

}  // namespace

// Without a line feed `find` gives npos and `substr` keeps the whole text. "ls\r\npwd" gives "ls".
std::string first_line_trimmed(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(text::trim_unicode_space(line));
}

ToolDescription describe_tool_request(std::string_view tool_name, const json::Value& input) {
  // `shows_all` keeps its default of false here, so an unknown tool or a missing main value never
  // claims to be complete.
  const ToolDescription fallback{.text = std::string(tool_name)};
  if (tool_name == "Bash") {
    auto command = value_of(input, "command");
    if (!command) return fallback;
    // `value_of` has already trimmed the command, so leading blank lines cannot leave an empty
    // first line. "git status\nls" gives "Bash: git status" with `shows_all` false.
    return {.text = "Bash: " + first_line_trimmed(*command),
            .shows_all = !has_line_break(*command) &&
                         only_members(input, {"command", "description", "timeout", "run_in_background"})};
  }
  if (tool_name == "Read") {
    auto path = value_of(input, "file_path");
    if (!path) return fallback;
    return {.text = "Read " + *path,
            .shows_all = !has_line_break(*path) && only_members(input, {"file_path", "offset", "limit", "pages"})};
  }
  if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit") {
    auto path = value_of(input, tool_name == "NotebookEdit" ? "notebook_path" : "file_path");
    if (!path) return fallback;
    // The text names the file but not the change made to it, so `shows_all` stays false.
    return {.text = std::string(tool_name) + " " + *path};
  }
  if (tool_name == "Task" || tool_name == "Agent") {
    auto description = value_of(input, "description");
    if (!description) return fallback;
    return {.text = std::string(tool_name) + ": " + *description};
  }
  if (tool_name == "Glob" || tool_name == "Grep") {
    auto pattern = value_of(input, "pattern");
    if (!pattern) return fallback;
    if (tool_name == "Glob") return pattern_in_path("Glob", *pattern, input, {"pattern", "path"});
    return pattern_in_path("Grep", *pattern, input,
                           {"pattern", "path", "glob", "type", "output_mode", "-i", "-n", "-A", "-B", "-C", "context",
                            "head_limit", "multiline", "offset"});
  }
  if (tool_name == "WebFetch") {
    auto url = value_of(input, "url");
    if (!url) return fallback;
    return {.text = "WebFetch: " + *url, .shows_all = !has_line_break(*url) && only_members(input, {"url", "prompt"})};
  }
  if (tool_name == "WebSearch") {
    auto query = value_of(input, "query");
    if (!query) return fallback;
    return {.text = "WebSearch: " + *query,
            .shows_all = !has_line_break(*query) && only_members(input, {"query", "allowed_domains", "blocked_domains"})};
  }
  if (tool_name == "AskUserQuestion") {
    const json::Value* questions = input.is_object() ? input.find("questions") : nullptr;
    // The empty test must precede `front()`, which needs at least one element. Only the first
    // question is described.
    if (!questions || !questions->is_array() || questions->as_array().empty()) return fallback;
    const json::Value& first = questions->as_array().front();
    const json::Value* question = first.is_object() ? first.find("question") : nullptr;
    // Trimming serves only the blank test; the text below keeps the question as it was sent.
    if (!question || !question->is_string() || text::trim_unicode_space(question->as_string()).empty()) return fallback;
    // The question request's own flags decide whether it is shown in full.
    return {.text = "Question: " + question->as_string(), .shows_all = true};
  }
  return fallback;
}

}  // namespace wendro::daemon::watch_api
