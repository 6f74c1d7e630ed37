/*
 * Turns transcript lines into usage samples one line at a time, keeping what must last between
 * lines in the ClaudeUsageScan the caller passes in. A stored cursor seeds that state; each line
 * then goes through cheap text checks, parsing, the duplicate check and the time and model checks
 * before a sample reaches the callback. Lines have to arrive in file order, because resuming
 * depends on meeting the marker id.
 */
#include "util/usage/claude_usage_line.hpp"

#include <algorithm>

#include "util/json/parser.hpp"
#include "util/timestamp.hpp"

namespace wendro::usage {

namespace {

// Accepts null and non-objects, so lookups can be chained without a check at each step.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

std::optional<std::string_view> text(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// A missing, negative or non-integer value counts as 0, so one bad token field does not drop the
// reply.
std::uint64_t count(const json::Value* v) {
  if (!v) return 0;
  if (v->kind() == json::Kind::unsigned_int) return v->as_unsigned();
  if (v->kind() == json::Kind::signed_int) return v->as_signed() > 0 ? static_cast<std::uint64_t>(v->as_signed()) : 0;
  return 0;
}

}  // namespace

// The remainder takes the sign of the dividend, so a negative one is lifted by 60: -30 gives r =
// 30 and the minute -60, not 0.
std::int64_t minute_of(std::int64_t unix_seconds) {
  auto r = unix_seconds % 60;
  if (r < 0) r += 60;
  return unix_seconds - r;
}

ClaudeUsageScan new_claude_transcript_reader(std::string_view source_name, std::int64_t count_from, TranscriptCursor cursor) {
  ClaudeUsageScan scan;
  scan.source_name = std::string(source_name);
  if (cursor.last_entry_id) {
    // Only a file read from its start again waits for the marker; in a continued read it would
    // hold back new replies.
    if (cursor.replaced) scan.resume_marker = *cursor.last_entry_id;
    scan.seen_ids.insert(*cursor.last_entry_id);
  }
  scan.last_counted_id = std::move(cursor.last_entry_id);
  scan.cutoff = count_from;
  return scan;
}

void count_claude_usage_line(ClaudeUsageScan& scan, std::string_view line, const UsageCost& cost,
                             const std::function<void(UsageSample)>& record) {
  if (line.size() < 7 || line.size() > kMaxUsageLine) return;
  if (line.find("\"usage\"") == std::string_view::npos) return;
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return;
  const json::Value& v = *parsed;
  if (text(member(&v, "type")) != std::optional<std::string_view>("assistant")) return;
  const auto* message = member(&v, "message");
  const auto id = text(member(message, "id"));
  if (!id) return;
  const std::string message_id(*id);
  // Until the marker id is met, replies only enter seen_ids, the marker's own included. With
  // marker b and replies a, b, c, only c goes on to be counted, and a later repeat of a is still
  // refused.
  if (scan.resume_marker) {
    scan.seen_ids.insert(message_id);
    if (*scan.resume_marker == message_id) scan.resume_marker.reset();
    return;
  }
  // The first line with an id wins. The id is taken before the checks below, so a reply they
  // refuse still moves last_counted_id and is not looked at again.
  if (!scan.seen_ids.insert(message_id).second) return;
  scan.last_counted_id = message_id;

  const auto stamp = text(member(&v, "timestamp"));
  if (!stamp) return;
  auto at = Timestamp::parse_rfc3339(*stamp);
  if (!at) return;
  const auto model = text(member(message, "model")).value_or("");
  if (model == "<synthetic>") return;
  // Rounds milliseconds down for times before 1970 too: -1 ms gives second -1, where plain
  // division would give 0.
  const auto minute = minute_of(at->unix_ms() >= 0 ? at->unix_ms() / 1000 : (at->unix_ms() - 999) / 1000);
  if (minute < scan.cutoff) return;

  const auto* usage = member(message, "usage");
  UsageSample sample;
  sample.model = std::string(model);
  sample.cwd = std::string(text(member(&v, "cwd")).value_or(""));
  const auto session = text(member(&v, "sessionId"));
  sample.session_id = session && !session->empty() ? std::string(*session) : scan.default_session_id;
  sample.minute = minute;
  sample.input_tokens = count(member(usage, "input_tokens"));
  sample.cache_read_tokens = count(member(usage, "cache_read_input_tokens"));
  sample.cache_creation_tokens = count(member(usage, "cache_creation_input_tokens"));
  sample.output_tokens = count(member(usage, "output_tokens"));
  // Capped at the creation total because the five-minute share is found by unsigned subtraction:
  // 100 created with 130 reported as one-hour gives 100 and 0, not a wrapped huge number.
  if (const auto* creation = member(usage, "cache_creation"); creation && creation->is_object())
    sample.cache_1h_tokens = std::min(sample.cache_creation_tokens, count(member(creation, "ephemeral_1h_input_tokens")));
  const bool fast = text(member(usage, "speed")) == std::optional<std::string_view>("fast");
  if (cost)
    sample.cost = cost(model, {.input = sample.input_tokens,
                               .cache_read = sample.cache_read_tokens,
                               .cache_5m = sample.cache_creation_tokens - sample.cache_1h_tokens,
                               .cache_1h = sample.cache_1h_tokens,
                               .output = sample.output_tokens,
                               .fast = fast});
  sample.context_tokens = sample.input_tokens + sample.cache_creation_tokens + sample.cache_read_tokens;
  sample.long_context = sample.context_tokens >= kLongContextTokens;
  record(std::move(sample));
}

std::optional<std::string> last_counted_message_id(const ClaudeUsageScan& scan) { return scan.last_counted_id; }

}  // namespace wendro::usage
