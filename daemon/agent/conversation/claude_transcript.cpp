/*
 * Reads a session file one line at a time and appends what it converts to a single builder, which
 * also remembers whether a turn is open. A user prompt closes the open turn and starts its own,
 * while assistant lines and tool results only mark a turn as open. The end of the input closes the
 * last one, so an open turn gets its "result" line either way. The text helpers decide what a
 * prompt reads as and whether it is one at all. session_prompt_texts works on lines already
 * converted and collects their prompts again.
 */
#include "daemon/agent/conversation/claude_transcript.hpp"

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

namespace {

// The conversion's state: the lines so far, the open turn and what counts as new.
struct TranscriptBuilder {
  TuiImport out;
  // A reference to the caller's set, so the builder must not outlive the call that was given it.
  const std::set<std::string>& known;
  // Unix milliseconds, exclusive: with a cutoff of 1000 a line stamped 1000 is left out and one
  // stamped 1001 is kept.
  std::int64_t cutoff = 0;
  bool full_import = false;
  bool turn_open = false;
};

// Does nothing when no turn is open, so it can be called before each prompt and once more at the
// end without writing a second "result". The turn count goes up together with that line.
void close_turn(TranscriptBuilder& b) {
  if (!b.turn_open) return;
  b.turn_open = false;
  b.out.lines.push_back(json::to_canonical(
      json::Object{{"is_error", false}, {"result", ""}, {"subtype", "success"}, {"type", "result"}}));
  ++b.out.turns;
}

// Closing comes first so that the previous turn's "result" stands before the new prompt. A prompt
// without an id gets a null "source_id".
void push_user_entry(TranscriptBuilder& b, std::string text, std::int64_t at, const std::optional<std::string>& source_id) {
  close_turn(b);
  b.out.lines.push_back(json::to_canonical(json::Object{{"at", json::Value::integer(at)},
                                                        {"source_id", source_id ? json::Value(*source_id) : json::Value()},
                                                        {"text", std::move(text)},
                                                        {"tui", true},
                                                        {"type", "wendro_user"}}));
  b.turn_open = true;
}

// A missing key and a value that is not a boolean both count as false.
bool is_true(const json::Value& line, std::string_view key) {
  const auto* v = line.find(key);
  return v && v->is_bool() && v->as_bool();
}

json::Value copied(const json::Value* v) { return v ? *v : json::Value(); }

void convert_line(TranscriptBuilder& b, const json::Value& line) {
  if (!line.is_object()) return;
  const auto* type = line.find("type");
  if (!type || !type->is_string()) return;
  const bool user = type->as_string() == "user";
  if (!user && type->as_string() != "assistant") return;
  const auto* entrypoint = line.find("entrypoint");
  const bool sdk = entrypoint && entrypoint->is_string() && entrypoint->as_string().size() >= 3 && entrypoint->as_string().starts_with("sdk");
  if (is_true(line, "isSidechain") || (sdk && !b.full_import)) return;
  const auto* stamp = line.find("timestamp");
  if (!stamp || !stamp->is_string()) return;
  auto at = Timestamp::parse_rfc3339(stamp->as_string());
  if (!at) return;
  const auto ms = at->unix_ms();
  std::optional<std::string> uuid;
  if (const auto* u = line.find("uuid"); u && u->is_string()) uuid = u->as_string();
  const auto* message = line.find("message");
  // A line without a "uuid" cannot be matched against the known ids, so only its time decides
  // whether it is new.
  if (ms <= b.cutoff || (uuid && b.known.count(*uuid)) || !message) return;
  const json::Value uuid_value = uuid ? json::Value(*uuid) : json::Value();

  if (!user) {
    // Copies just the named fields, and a field the message lacks stays absent instead of becoming
    // null. A message that is not an object is written as an empty one.
    json::Object kept;
    if (message->is_object())
      for (std::string_view key : {"id", "model", "role", "content", "usage", "stop_reason"})
        if (const auto* v = message->find(key)) kept.push_back({std::string(key), *v});
    b.out.lines.push_back(json::to_canonical(json::Object{{"message", std::move(kept)},
                                                          {"parent_tool_use_id", nullptr},
                                                          {"timestamp", *stamp},
                                                          {"type", "assistant"},
                                                          {"uuid", uuid_value}}));
    // Set even when no prompt came before, for instance when the cutoff fell between a prompt and
    // its reply, so this partial turn is closed too.
    b.turn_open = true;
    return;
  }
  // These flags are looked at for user lines only; an assistant line has already returned above.
  if (is_true(line, "isMeta") || is_true(line, "isCompactSummary") || is_true(line, "isVisibleInTranscriptOnly")) return;
  const auto* source = line.find("promptSource");
  const bool system_prompt = source && source->is_string() && source->as_string() == "system";
  const auto* content = message->is_object() ? message->find("content") : nullptr;
  if (!content) return;
  if (content->is_string()) {
    auto prompt = claude_prompt_text(strip_for_sdk_entry(sdk, content->as_string()));
    if (prompt && !system_prompt) push_user_entry(b, std::move(*prompt), ms, uuid);
    return;
  }
  if (!content->is_array()) return;
  auto item_type = [](const json::Value& item) -> std::string_view {
    const auto* t = item.is_object() ? item.find("type") : nullptr;
    return t && t->is_string() ? std::string_view(t->as_string()) : std::string_view();
  };
  bool tool_result = false, image = false;
  std::string joined;
  // A flag, not a test for empty text, decides on the separator. Blocks "a", image, "b" give
  // "a\n\nb", and an empty first text block still puts a blank line before the next one.
  bool first = true;
  for (const auto& item : content->as_array()) {
    const auto kind = item_type(item);
    if (kind == "tool_result") tool_result = true;
    if (kind == "image") image = true;
    if (kind != "text") continue;
    const auto* t = item.find("text");
    if (!first) joined += "\n\n";
    first = false;
    if (t && t->is_string()) joined += t->as_string();
  }
  // One tool result makes the whole line part of the running turn: it is copied with its full
  // content, including any text blocks, and neither closes the turn nor counts as a prompt.
  if (tool_result) {
    json::Object out{{"message", json::Object{{"content", *content}, {"role", "user"}}},
                     {"parent_tool_use_id", nullptr},
                     {"timestamp", *stamp},
                     {"type", "user"},
                     {"uuid", uuid_value}};
    if (const auto* result = line.find("toolUseResult")) out.push_back({"tool_use_result", copied(result)});
    b.out.lines.push_back(json::to_canonical(std::move(out)));
    b.turn_open = true;
    return;
  }
  auto text = strip_for_sdk_entry(sdk, joined);
  const auto trimmed = text::trim_space(text);
  // Returning here leaves the open turn as it is, so an interruption mark does not become a prompt
  // of its own.
  if (system_prompt || trimmed.starts_with("[Request interrupted")) return;
  // Stands in for a prompt made of images alone, which would otherwise be empty and be dropped by
  // claude_prompt_text.
  if (trimmed.empty() && image) text = "[Image]";
  if (auto prompt = claude_prompt_text(text)) push_user_entry(b, std::move(*prompt), ms, uuid);
}

}  // namespace

std::optional<std::string> tag_content(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  // The search starts behind the opening tag, so a closing tag standing earlier is ignored. In
  // "<a> x </a>" the tags are at 0 and 6, which leaves the three bytes from 3, trimmed to "x". An
  // empty pair gives an empty string, not nullopt.
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim_space(text.substr(start + open.size(), end - start - open.size())));
}

std::optional<std::string> claude_prompt_text(std::string_view text) {
  const auto trimmed = text::trim_space(text);
  if (trimmed.empty()) return std::nullopt;
  // The name is required and the arguments are optional: name "/review" with arguments "src" gives
  // "/review src", and empty arguments give "/review" without a trailing space.
  if (trimmed.starts_with("<command-")) {
    auto name = tag_content(trimmed, "command-name");
    if (!name) return std::nullopt;
    auto args = tag_content(trimmed, "command-args");
    return args && !args->empty() ? fmt::format("{} {}", *name, *args) : *name;
  }
  if (trimmed.starts_with("<bash-input>")) {
    auto input = tag_content(trimmed, "bash-input");
    if (!input) return std::nullopt;
    return fmt::format("!{}", *input);
  }
  // Only the start of the text is compared, so a prompt that mentions one of these tags further on
  // is kept.
  for (std::string_view notice : {"<local-command-", "<bash-stdout>", "<bash-stderr>", "<task-notification>", "<system-reminder>",
                                  "<user-prompt-submit-hook>"})
    if (trimmed.starts_with(notice)) return std::nullopt;
  // The untrimmed text is returned; trimming served only the tests above.
  return std::string(text);
}

std::string strip_for_sdk_entry(bool sdk_entry, std::string_view text) {
  return std::string(sdk_entry ? strip_daemon_wrapping(text) : text);
}

TuiImport convert_claude_transcript(std::string_view bytes, std::int64_t cutoff_ms, const std::set<std::string>& known_ids) {
  TranscriptBuilder b{.out = {}, .known = known_ids, .cutoff = cutoff_ms, .full_import = cutoff_ms < 1, .turn_open = false};
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto end = bytes.find('\n', pos);
    // A last line without a newline runs to the end of the input; pos then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    const auto line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of("\t\n\f\r ") == std::string_view::npos) continue;
    auto value = json::parse(line);
    // A line that does not parse is passed over and the next ones are still converted.
    if (value) convert_line(b, *value);
  }
  close_turn(b);
  return std::move(b.out);
}

// Keeps the order of the lines and any repeated prompts; lines that do not parse are skipped.
std::vector<std::string> session_prompt_texts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    const auto* type = v->find("type");
    const auto* text = v->find("text");
    if (type && type->is_string() && type->as_string() == "wendro_user" && text && text->is_string()) out.push_back(text->as_string());
  }
  return out;
}

}  // namespace wendro::daemon::agent
