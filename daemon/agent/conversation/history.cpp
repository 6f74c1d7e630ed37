/*
 * Prepares stored transcript entries for a client in two passes: the first notes the type of each
 * line and where the last "result" is, the second uses both to drop or shorten lines. The entries
 * are taken by value, so the edits touch only this copy. A "user" line is written out again only
 * if something in it was trimmed; otherwise it keeps its exact text.
 */
#include "daemon/agent/conversation/history.hpp"

#include <optional>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::agent {

namespace {

// The "type" of the line without parsing all of it when it is not an object.
std::optional<std::string> line_type(std::string_view line) {
  auto v = json::parse(line);
  // A line without a readable type matches none of the cases in history_for_client and is sent as
  // it is.
  if (!v || !v->is_object()) return std::nullopt;
  const auto* t = v->find("type");
  if (!t || !t->is_string()) return std::nullopt;
  return t->as_string();
}

// Handles one part of a tool result; the caller has checked that it is an object. It stops at the
// first "text" that is over the limit.
bool trim_member_text(json::Value& holder) {
  for (auto& m : holder.as_object()) {
    if (m.key != "text" || !m.value.is_string() || m.value.as_string().size() <= kToolResultKeepBytes) continue;
    m.value = json::Value(trim_tool_result_text(m.value.as_string()));
    return true;
  }
  return false;
}

// Trims the tool results of a "user" line; whether anything changed.
bool trim_user_line(json::Value& line) {
  // Points into the parsed line, so the trimming below changes that line in place.
  json::Value* message = nullptr;
  for (auto& m : line.as_object())
    if (m.key == "message" && m.value.is_object()) message = &m.value;
  if (!message) return false;
  json::Value* content = nullptr;
  for (auto& m : message->as_object())
    if (m.key == "content" && m.value.kind() == json::Kind::array) content = &m.value;
  if (!content) return false;
  bool changed = false;
  for (auto& block : content->as_array()) {
    if (!block.is_object()) continue;
    const auto* type = block.find("type");
    if (!type || !type->is_string() || type->as_string() != "tool_result") continue;
    for (auto& m : block.as_object()) {
      if (m.key != "content") continue;
      // The content of a tool result can be one string or an array of parts, and each form is
      // trimmed in its own way.
      if (m.value.is_string() && m.value.as_string().size() > kToolResultKeepBytes) {
        m.value = json::Value(trim_tool_result_text(m.value.as_string()));
        changed = true;
      } else if (m.value.kind() == json::Kind::array) {
        for (auto& part : m.value.as_array()) {
          if (!part.is_object()) continue;
          const auto* part_type = part.find("type");
          if (part_type && part_type->is_string() && part_type->as_string() == "image") {
            // Replaces the whole part, image data included, with an ordinary text part.
            part = json::Object{{"text", kImageOmitted}, {"type", "text"}};
            changed = true;
          } else if (trim_member_text(part)) {
            changed = true;
          }
        }
      }
    }
  }
  return changed;
}

}  // namespace

std::string trim_tool_result_text(std::string_view text) {
  if (text.size() <= kToolResultKeepBytes) return std::string(text);
  // This is the index of the first byte cut off, in range because the text is longer. With 10,000
  // bytes and a two-byte character at 8191 and 8192, it steps back to 8191 and the note counts
  // 1809.
  std::size_t keep = kToolResultKeepBytes;
  // Back off continuation bytes so that the cut never splits a character.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += "\n\n[Wendro trimmed " + std::to_string(text.size() - keep) +
         " more characters of this tool result when reloading the agent]";
  return out;
}

std::vector<AgentTranscriptEntry> history_for_client(std::vector<AgentTranscriptEntry> entries) {
  std::vector<std::optional<std::string>> types;
  types.reserve(entries.size());
  std::optional<std::size_t> last_result;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    types.push_back(line_type(entries[i].line));
    if (types.back() == std::optional<std::string>("result")) last_result = i;
  }
  std::vector<AgentTranscriptEntry> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    // For a delta, a "result" and another delta, the first delta is dropped and the last one kept,
    // since its turn has no "result" yet. Without any "result" no delta is dropped.
    if (types[i] == std::optional<std::string>("stream_event") && last_result && i < *last_result) continue;
    if (types[i] == std::optional<std::string>("user")) {
      if (auto v = json::parse(entry.line); v && v->is_object() && trim_user_line(*v)) entry.line = json::to_compact(*v);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace wendro::daemon::agent
