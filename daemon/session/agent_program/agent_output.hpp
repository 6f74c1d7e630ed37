#pragma once
// Reading the JSON lines of an agent's output: which line carries the agent's conversation id
// for each provider, which text says that a resumed conversation no longer exists, which line
// reports a successful turn, and the compaction of a turn's lines (streamed text merged, only the
// latest state of a codex item or a tool's output kept).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "util/json/document.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

// The member a JSON pointer ("/a/b") names, through objects only; none when any step is missing
// or not an object. Each reader also takes a line read into an arena document (json::Node), as
// the live output lines are: most are large and only a few of their members are looked at.
const json::Value* json_at(const json::Value& value, std::string_view pointer);
const json::Node* json_at(const json::Node& value, std::string_view pointer);
// The string there, else none.
std::optional<std::string_view> json_string_at(const json::Value& value, std::string_view pointer);
std::optional<std::string_view> json_string_at(const json::Node& value, std::string_view pointer);
// The line's `type` when it is an object whose `type` is a string.
std::optional<std::string_view> line_type(const json::Value& line);
std::optional<std::string_view> line_type(const json::Node& line);

// "No conversation found with session ID:", "no rollout found for thread id" or "no rollout
// found for conversation id" anywhere in the raw line.
bool is_lost_conversation_error(std::string_view line);
// The conversation id the parsed line carries for the provider (borrowed from the line).
std::optional<std::string_view> extract_conversation_id(AgentProvider provider, const json::Value& line);
std::optional<std::string_view> extract_conversation_id(AgentProvider provider, const json::Node& line);
// A "wendro_result" whose `success` is true, or a "result" whose `is_error` is not true.
bool line_reports_success(std::string_view line);

struct OutputEntry {
  struct TextDelta {
    std::string text;
    std::optional<std::string> parent_tool_use_id;
    std::uint64_t block_index = 0;
    bool thinking = false;
    bool operator==(const TextDelta&) const = default;
  };
  struct Item {
    std::string item_id, line;
    bool operator==(const Item&) const = default;
  };
  struct ToolOutput {
    std::string tool_use_id, line;
    bool operator==(const ToolOutput&) const = default;
  };
  struct Raw {
    std::string line;
    bool operator==(const Raw&) const = default;
  };
  std::variant<TextDelta, Item, ToolOutput, Raw> v;
  bool operator==(const OutputEntry&) const = default;
};

// Appends the line to the list, merging where the compaction rules allow.
void compact_output_line(std::vector<OutputEntry>& entries, std::string_view line);

}  // namespace wendro::daemon::session
