/*
 * Turns the text of a session file into transcript lines, in file order. convert_claude_transcript
 * splits the bytes and parses what is not blank; convert_line then decides whether an entry counts
 * and adds it to the shared TranscriptBuilder. A prompt goes through push_user_entry, which closes
 * the turn before it, while messages and tool results just mark the turn as open. The last
 * close_turn has to follow the loop, as no later prompt ends the final turn.
 */
#include "daemon/agent/claude_transcript.hpp"

#include <array>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

namespace {

// Null both for a missing key and for a value that is no object, so callers can look into
// malformed input without a check of their own.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool flag(const json::Value& v, std::string_view key) {
  const auto* f = member(v, key);
  return f && f->is_bool() && f->as_bool();
}


bool blank_line(std::string_view line) { return line.find_first_not_of("\t\n\f\r ") == std::string_view::npos; }

// The source's assistant message, with only the members the transcript keeps (in key order).
json::Value kept_message(const json::Value& message) {
  json::Object out;
  for (const auto* key : {"content", "id", "model", "role", "stop_reason", "usage"})
    if (const auto* v = member(message, key)) out.push_back({key, *v});
  return json::Value(std::move(out));
}

void convert_line(TranscriptBuilder& b, const json::Value& v) {
  const auto* type = member(v, "type");
  if (!type || !type->is_string()) return;
  const bool assistant = type->as_string() == "assistant";
  if (!assistant && type->as_string() != "user") return;
  const auto* entrypoint = member(v, "entrypoint");
  const bool sdk = entrypoint && entrypoint->is_string() && entrypoint->as_string().size() >= 3 &&
                   entrypoint->as_string().starts_with("sdk");
  // Sidechain entries are dropped in both modes; those of an SDK entrypoint pass on a full import.
  if (flag(v, "isSidechain") || (sdk && !b.full_import)) return;
  const auto* stamp = member(v, "timestamp");
  if (!stamp || !stamp->is_string()) return;
  auto at = Timestamp::parse_rfc3339(stamp->as_string());
  if (!at) return;
  const std::int64_t at_ms = at->unix_ms();
  std::optional<std::string> uuid;
  if (const auto* u = member(v, "uuid"); u && u->is_string()) uuid = u->as_string();
  const auto* message = member(v, "message");
  // The cutoff itself is excluded: with 1000, a line stamped 1000 is passed over and one stamped
  // 1001 is taken. An entry without a uuid cannot be matched against the known set, so its time
  // alone decides.
  if (at_ms <= b.cutoff || (uuid && b.known && b.known->contains(*uuid)) || !message) return;
  const json::Value uuid_value = uuid ? json::Value(*uuid) : json::Value();

  if (assistant) {
    json::Object line;
    line.push_back({"message", kept_message(*message)});
    line.push_back({"parent_tool_use_id", json::Value()});
    line.push_back({"timestamp", *stamp});
    line.push_back({"type", json::Value("assistant")});
    line.push_back({"uuid", uuid_value});
    b.lines.push_back(json::to_compact(json::Value(std::move(line))));
    // Set even when no prompt came before, so that messages at the start of an import still get
    // their result line.
    b.turn_open = true;
    return;
  }
  if (flag(v, "isMeta") || flag(v, "isCompactSummary") || flag(v, "isVisibleInTranscriptOnly")) return;
  const auto* source = member(v, "promptSource");
  // Applied to prompts alone: a tool result below is kept whatever its source.
  const bool system = source && source->is_string() && source->as_string() == "system";
  const auto* content = member(*message, "content");
  if (!content) return;
  if (content->is_string()) {
    auto prompt = claude_prompt_text(strip_for_sdk_entry(sdk, content->as_string()));
    if (prompt && !system) push_user_entry(b, *prompt, at_ms, uuid);
    return;
  }
  if (!content->is_array()) return;
  bool tool_result = false, image = false;
  std::string joined;
  bool first = true;
  for (const auto& item : content->as_array()) {
    const auto* item_type = member(item, "type");
    if (!item_type || !item_type->is_string()) continue;
    if (item_type->as_string() == "tool_result") tool_result = true;
    if (item_type->as_string() == "image") image = true;
    if (item_type->as_string() != "text") continue;
    const auto* t = member(item, "text");
    if (!first) joined += "\n\n";
    joined += t && t->is_string() ? t->as_string() : std::string();
    first = false;
  }
  // Comes before the prompt handling: the whole content array goes on, so texts beside a result do
  // not also become a prompt, and the running turn stays open.
  if (tool_result) {
    json::Object line;
    line.push_back({"message", json::Value(json::Object{{"content", *content}, {"role", json::Value("user")}})});
    line.push_back({"parent_tool_use_id", json::Value()});
    line.push_back({"timestamp", *stamp});
    if (const auto* result = member(v, "toolUseResult")) line.push_back({"tool_use_result", *result});
    line.push_back({"type", json::Value("user")});
    line.push_back({"uuid", uuid_value});
    b.lines.push_back(json::to_compact(json::Value(std::move(line))));
    b.turn_open = true;
    return;
  }
  std::string text = strip_for_sdk_entry(sdk, joined);
  const auto trimmed = text::trim_space(text);
  if (system || trimmed.starts_with("[Request interrupted")) return;
  // An image without text still needs an entry, and an empty text would be no prompt. With text
  // beside it, the image leaves no trace in the entry.
  if (trimmed.empty() && image) text = "[Image]";
  if (auto prompt = claude_prompt_text(text)) push_user_entry(b, *prompt, at_ms, uuid);
}

}  // namespace

// Does nothing without an open turn, so a repeated call neither writes a second result nor counts
// a turn twice.
void close_turn(TranscriptBuilder& b) {
  if (!b.turn_open) return;
  b.turn_open = false;
  json::Object line;
  line.push_back({"is_error", json::Value(false)});
  line.push_back({"result", json::Value("")});
  line.push_back({"subtype", json::Value("success")});
  line.push_back({"type", json::Value("result")});
  b.lines.push_back(json::to_compact(json::Value(std::move(line))));
  ++b.turns;
}

// Closing first puts the earlier turn's result ahead of the new prompt. Prompts A and B without
// answers give A, result, B, result, and two turns.
void push_user_entry(TranscriptBuilder& b, const std::string& text, std::int64_t at_ms, const std::optional<std::string>& source_uuid) {
  close_turn(b);
  json::Object line;
  line.push_back({"at", json::Value::integer(at_ms)});
  line.push_back({"source_id", source_uuid ? json::Value(*source_uuid) : json::Value()});
  line.push_back({"text", json::Value(text)});
  line.push_back({"tui", json::Value(true)});
  line.push_back({"type", json::Value("wendro_user")});
  b.lines.push_back(json::to_compact(json::Value(std::move(line))));
  b.turn_open = true;
}

// The tag has to stand without attributes. An empty element gives an empty string, which callers
// can tell from a missing one.
std::optional<std::string> tag_content(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim_space(text.substr(start + open.size(), end - start - open.size())));
}

// A name "/model" with the arguments "opus" reads "/model opus"; a bash input "ls" reads "!ls".
// Trimming serves the tests: an ordinary prompt is returned with its outer white space.
std::optional<std::string> claude_prompt_text(std::string_view text) {
  const auto trimmed = text::trim_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with("<command-")) {
    auto name = tag_content(trimmed, "command-name");
    if (!name) return std::nullopt;
    auto args = tag_content(trimmed, "command-args");
    if (args && !args->empty()) return *name + " " + *args;
    return name;
  }
  if (trimmed.starts_with("<bash-input>")) {
    auto command = tag_content(trimmed, "bash-input");
    if (!command) return std::nullopt;
    return "!" + *command;
  }
  static constexpr std::array<std::string_view, 6> kNotices{"<local-command-", "<bash-stdout>", "<bash-stderr>",
                                                             "<task-notification>", "<system-reminder>",
                                                             "<user-prompt-submit-hook>"};
  for (auto notice : kNotices)
    if (trimmed.starts_with(notice)) return std::nullopt;
  return std::string(text);
}

std::string strip_for_sdk_entry(bool sdk_entry, std::string_view text) {
  return std::string(sdk_entry ? strip_daemon_wrapping(text) : text);
}

TuiImport convert_claude_transcript(std::string_view bytes, std::int64_t cutoff, const std::set<std::string>& known) {
  TranscriptBuilder b{.known = &known, .cutoff = cutoff, .full_import = cutoff < 1};
  std::size_t start = 0;
  // The break ends the loop, since start can reach the size but not pass it. For "a\n" the second
  // round starts at 2, finds an empty rest and stops; a last line without a newline is converted
  // too.
  while (start <= bytes.size()) {
    const auto end = bytes.find('\n', start);
    const auto line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!blank_line(line))
      if (auto v = json::parse(line)) convert_line(b, *v);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  close_turn(b);
  return TuiImport{std::move(b.lines), b.turns};
}

}  // namespace wendro::daemon::agent
