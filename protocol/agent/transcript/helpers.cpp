/*
 * Reads and writes single transcript lines and works out how to reopen an agent's terminal UI.
 * Lines stay text until parse_json_line makes a value of one; the lookups on that value pass null
 * along, so a missing or misshapen member ends as none and not as an error. The search for the
 * newest reply combines that parser with extract_message_text.
 */
#include "protocol/agent/transcript/helpers.hpp"

#include <fmt/format.h>

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/timestamp.hpp"

namespace wendro {

namespace {

// Null in gives null out, so lookups can be nested without checks between the levels.
const json::Value* at(const json::Value* v, std::string_view key) { return v && v->is_object() ? v->find(key) : nullptr; }
std::optional<std::string_view> string_at(const json::Value* v, std::string_view key) {
  const json::Value* m = at(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  // The view points into the JSON value and must not outlive it.
  return m->as_string();
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

}  // namespace

std::optional<std::string> extract_message_text(AgentProvider provider, const json::Value& line) {
  std::optional<std::string> text;
  switch (provider) {
    case AgentProvider::Claude: {
      // An empty optional never equals a string, so a line with a missing or non-string type is
      // turned away here too.
      if (string_at(&line, "type") != "assistant") return std::nullopt;
      const json::Value* content = at(at(&line, "message"), "content");
      if (!content || !content->is_array()) return std::nullopt;
      for (const json::Value& block : content->as_array()) {
        if (string_at(&block, "type") != "text") continue;
        auto t = string_at(&block, "text");
        if (!t) continue;
        // Text blocks are joined by a blank line and other blocks are skipped, so the texts A and
        // B around a tool call give A, an empty line and B.
        text = text ? *text + "\n\n" + std::string(*t) : std::string(*t);
      }
      break;
    }
    case AgentProvider::Codex: {
      if (string_at(&line, "type") != "item.completed") return std::nullopt;
      const json::Value* item = at(&line, "item");
      // A present item_type wins even when it is not a string; only its absence lets type decide.
      auto type = at(item, "item_type") ? string_at(item, "item_type") : string_at(item, "type");
      if (type != "agent_message") return std::nullopt;
      if (auto t = string_at(item, "text")) text = std::string(*t);
      break;
    }
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter:
      if (string_at(&line, "type") != "text") return std::nullopt;
      if (auto t = string_at(at(&line, "part"), "text")) text = std::string(*t);
      break;
  }
  // Treating whitespace as no text lets split_at_last_user_turn go on to an older line with a real
  // reply.
  if (!text || blank(*text)) return std::nullopt;
  return text;
}

std::string retry_marker_line(std::string_view source) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("wendro_retry");
  w.key("source");
  w.string(source);
  w.key("at");
  w.signed_int(Timestamp::now().unix_ms());
  w.end_object();
  return w.take();
}

std::optional<json::Value> parse_json_line(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<std::string> split_at_last_user_turn(AgentProvider provider, const std::vector<std::string>& lines) {
  std::size_t start = 0;
  // The test comes before the decrement, so i runs from size - 1 down to 0 without wrapping, and
  // an empty list skips the loop.
  for (std::size_t i = lines.size(); i-- > 0;) {
    // A cheap filter that spares parsing most lines. The type check below decides, since the word
    // can also occur inside a reply's text.
    if (lines[i].find("wendro_user") == std::string::npos) continue;
    auto v = parse_json_line(lines[i]);
    if (string_at(v ? &*v : nullptr, "type") == "wendro_user") {
      start = i + 1;
      break;
    }
  }
  for (std::size_t i = lines.size(); i-- > start;) {
    auto v = parse_json_line(lines[i]);
    if (!v) continue;
    if (auto text = extract_message_text(provider, *v)) return text;
  }
  return std::nullopt;
}

std::optional<AgentFailure> failure_record_of_line(std::string_view line) {
  auto v = parse_json_line(line);
  const json::Value* failure = v ? at(&*v, "wendro_failure") : nullptr;
  if (!failure) return std::nullopt;
  // A failure member that does not fit AgentFailure gives none, just like a line without one.
  auto read = rec::read<AgentFailure>(*failure);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') (out += '\\') += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04x}", c);
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
             static_cast<unsigned char>(text[i + 1]) >= 0x80)
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));  // U+0080..U+009F
    else out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

Result<AgentTuiCommand> agent_tui_command(AgentProvider provider, const AgentPrograms& programs,
                                          const std::optional<std::string>& conversation_id) {
  AgentTuiCommand command;
  const char* resume = nullptr;
  switch (provider) {
    case AgentProvider::Claude:
      command.program = programs.claude;
      resume = "--resume";
      break;
    case AgentProvider::Codex:
      command.program = programs.codex;
      resume = "resume";
      break;
    case AgentProvider::OpenCode:
      command.program = programs.opencode;
      resume = "--session";
      break;
    case AgentProvider::OpenRouter:
      return fail("OpenRouter has no TUI");
  }
  // Each program that gets this far has set its own resume word. Without a conversation id the
  // arguments stay empty and the program is started plain.
  if (conversation_id) command.arguments = {resume, *conversation_id};
  return command;
}

}  // namespace wendro
