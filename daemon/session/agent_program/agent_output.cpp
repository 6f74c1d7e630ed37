/*
 * Looks up members in parsed agent lines, answers questions about a line from them, and folds a
 * turn's lines into a shorter list. The lookups are templates over the tree type, so owned values
 * and arena nodes follow the same rules. compact_output_line works on the caller's list and
 * depends on lines arriving in output order, because text and items merge only with the last
 * entry.
 */
#include "daemon/session/agent_program/agent_output.hpp"

#include <algorithm>

#include "util/json/parser.hpp"

namespace wendro::daemon::session {

namespace {

// Takes one key off the pointer per round: "/a/b" looks up "a", then goes on with "/b". An empty
// pointer gives the value itself, a pointer without a leading slash gives null. Keys are used
// literally, with no "~1" escapes and no array indexes.
template <class Tree>
const Tree* json_at_in(const Tree& value, std::string_view pointer) {
  const Tree* at = &value;
  while (!pointer.empty()) {
    if (pointer.front() != '/' || !at->is_object()) return nullptr;
    pointer.remove_prefix(1);
    auto end = pointer.find('/');
    auto key = pointer.substr(0, end);
    at = at->find(key);
    if (!at) return nullptr;
    // The rest keeps its slash because the next round checks for it.
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return at;
}

// The view points into the tree, so the tree must outlive it.
template <class Tree>
std::optional<std::string_view> json_string_at_in(const Tree& value, std::string_view pointer) {
  const Tree* at = json_at_in(value, pointer);
  if (!at || !at->is_string()) return std::nullopt;
  return std::string_view(at->as_string());
}

}  // namespace

const json::Value* json_at(const json::Value& value, std::string_view pointer) { return json_at_in(value, pointer); }
const json::Node* json_at(const json::Node& value, std::string_view pointer) { return json_at_in(value, pointer); }

std::optional<std::string_view> json_string_at(const json::Value& value, std::string_view pointer) {
  return json_string_at_in(value, pointer);
}
std::optional<std::string_view> json_string_at(const json::Node& value, std::string_view pointer) {
  return json_string_at_in(value, pointer);
}

std::optional<std::string_view> line_type(const json::Value& line) { return json_string_at(line, "/type"); }
std::optional<std::string_view> line_type(const json::Node& line) { return json_string_at(line, "/type"); }

bool is_lost_conversation_error(std::string_view line) {
  for (std::string_view marker :
       {"No conversation found with session ID:", "no rollout found for thread id", "no rollout found for conversation id"})
    if (line.find(marker) != std::string_view::npos) return true;
  return false;
}

namespace {

// Gives an id only from lines that suit the provider, so that failed turns do not supply one where
// the line shows the failure.
template <class Tree>
std::optional<std::string_view> conversation_id_in(AgentProvider provider, const Tree& line) {
  auto type = line_type(line);
  if (!type) return std::nullopt;
  switch (provider) {
    case AgentProvider::Claude: {
      if (*type == "result") {
        const Tree* is_error = json_at(line, "/is_error");
        // Stricter than line_reports_success: is_error must be present and false, while there a
        // missing is_error passes as success.
        if (!is_error || !is_error->is_bool() || is_error->as_bool()) return std::nullopt;
        return json_string_at(line, "/session_id");
      }
      if (*type == "assistant") {
        const Tree* error = json_at(line, "/error");
        // A null error counts as no error, as it does in classify_turn_failure.
        if (error && !error->is_null()) return std::nullopt;
        return json_string_at(line, "/session_id");
      }
      return std::nullopt;
    }
    case AgentProvider::Codex:
      if (*type == "thread.started") return json_string_at(line, "/thread_id");
      return std::nullopt;
    case AgentProvider::OpenCode:
      // Any other OpenCode line may carry the id; these two are left out even if they have a
      // sessionID.
      if (*type == "wendro_result" || *type == "error") return std::nullopt;
      return json_string_at(line, "/sessionID");
    case AgentProvider::OpenRouter: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> extract_conversation_id(AgentProvider provider, const json::Value& line) {
  return conversation_id_in(provider, line);
}
std::optional<std::string_view> extract_conversation_id(AgentProvider provider, const json::Node& line) {
  return conversation_id_in(provider, line);
}

bool line_reports_success(std::string_view text) {
  auto line = json::parse(text);
  if (!line) return false;
  auto type = line_type(*line);
  if (!type) return false;
  if (*type == "wendro_result") {
    const json::Value* success = json_at(*line, "/success");
    return success && success->is_bool() && success->as_bool();
  }
  if (*type == "result") {
    const json::Value* is_error = json_at(*line, "/is_error");
    return !(is_error && is_error->is_bool() && is_error->as_bool());
  }
  return false;
}

namespace {

// Copies the line, so the entry does not depend on the caller's buffer.
void append_raw(std::vector<OutputEntry>& entries, std::string_view line) {
  entries.push_back({OutputEntry::Raw{std::string(line)}});
}

}  // namespace

// Lines that are not JSON, have no type or lack the id needed for merging are kept raw. Stream
// events are the exception: those without usable text are dropped.
void compact_output_line(std::vector<OutputEntry>& entries, std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return append_raw(entries, line);
  auto type = line_type(*parsed);
  if (!type) return append_raw(entries, line);

  if (*type == "wendro_tool_output") {
    auto tool = json_string_at(*parsed, "/tool_use_id");
    if (!tool) return append_raw(entries, line);
    // Searches the whole list, not just its end. The newest output of a tool replaces the earlier
    // one and moves to the end of the list.
    std::erase_if(entries, [&](const OutputEntry& e) {
      const auto* out = std::get_if<OutputEntry::ToolOutput>(&e.v);
      return out && out->tool_use_id == *tool;
    });
    entries.push_back({OutputEntry::ToolOutput{std::string(*tool), std::string(line)}});
    return;
  }
  if (*type == "stream_event") {
    const json::Value* event = json_at(*parsed, "/event");
    // Stream events other than content deltas leave no entry, nor do deltas that are neither text
    // nor thinking.
    if (!event || json_string_at(*event, "/type") != "content_block_delta") return;
    auto delta_type = json_string_at(*event, "/delta/type");
    std::optional<std::string_view> text;
    bool thinking = false;
    if (delta_type == "thinking_delta") {
      text = json_string_at(*event, "/delta/thinking");
      thinking = true;
    } else if (delta_type == "text_delta") {
      text = json_string_at(*event, "/delta/text");
    }
    if (!text) return;
    // A missing or unusable index counts as block 0.
    std::uint64_t index = 0;
    if (const json::Value* i = json_at(*event, "/index"); i && i->is_unsigned()) index = i->as_unsigned();
    std::optional<std::string> parent;
    if (auto p = json_string_at(*parsed, "/parent_tool_use_id")) parent = std::string(*p);
    if (!entries.empty()) {
      // Text is joined only when kind, block and parent all agree with the last entry: "Hel" and
      // "lo" become "Hello", but any entry in between starts a new one.
      if (auto* last = std::get_if<OutputEntry::TextDelta>(&entries.back().v);
          last && last->thinking == thinking && last->block_index == index && last->parent_tool_use_id == parent) {
        last->text += *text;
        return;
      }
    }
    entries.push_back({OutputEntry::TextDelta{std::string(*text), std::move(parent), index, thinking}});
    return;
  }
  if (*type == "item.started" || *type == "item.updated") {
    const json::Value* item = json_at(*parsed, "/item");
    auto id = item ? json_string_at(*item, "/id") : std::nullopt;
    // A line with a delta stays raw, since replacing it with the next line would lose its part.
    if (!id || json_at(*item, "/delta")) return append_raw(entries, line);
    if (!entries.empty()) {
      // Only a directly preceding entry for the same item is replaced; with another entry in
      // between, both states stay.
      if (auto* last = std::get_if<OutputEntry::Item>(&entries.back().v); last && last->item_id == *id) {
        last->line = std::string(line);
        return;
      }
    }
    entries.push_back({OutputEntry::Item{std::string(*id), std::string(line)}});
    return;
  }
  // Other types, such as "item.completed", are kept whole and do not replace an earlier item
  // entry.
  append_raw(entries, line);
}

}  // namespace wendro::daemon::session
