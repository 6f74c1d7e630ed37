/*
 * Turns the JSON lines of Claude and Codex transcripts into per-minute usage rows.
 * new_transcript_reader picks the reader; its feed_line drops unwanted lines by a text search
 * before parsing, skips responses already counted, prices the rest with response_cost and hands a
 * one-response row to UsageAccumulator::add, which merges rows of equal key. Lines must arrive in
 * file order: the resume point depends on it, and Codex events take their model and folder from
 * earlier lines.
 */
#include "daemon/usage/transcript_readers.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "daemon/usage/pricing.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/timestamp.hpp"
#include "util/usage/rate_limit_windows.hpp"

namespace wendro::daemon::usage {

namespace {

const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

const std::string* text_of(const json::Value* v) { return v && v->is_string() ? &v->as_string() : nullptr; }

// A non-negative integer count; anything else is 0.
std::uint64_t count_of(const json::Value* v) {
  if (!v) return 0;
  if (v->is_unsigned()) return v->as_unsigned();
  return 0;
}
std::int64_t signed_count_of(const json::Value* v) {
  if (!v) return 0;
  if (v->is_unsigned())
    return v->as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v->as_unsigned());
  if (v->is_signed()) return v->as_signed();
  return 0;
}

// An unsigned sum that wraps is smaller than either operand, so the test catches it: the maximum
// plus 1 wraps to 0 and is returned as the maximum.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::int64_t> timestamp_of(const json::Value& doc) {
  const std::string* text = text_of(doc.find("timestamp"));
  if (!text) return std::nullopt;
  auto at = Timestamp::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return at->seconds();
}

// Leaves bucket, model, folder and session key unset; UsageAccumulator::add fills them from the
// row key. `cache_write` already includes the one-hour part, so that is not added to the prompt
// again: input 10,000, cache write 50,000 (20,000 of it one-hour) and cache read 140,000 make a
// prompt of 200,000, which just counts as heavy.
db::UsageBucketDelta response_row(std::optional<std::uint64_t> cost, std::uint64_t input, std::uint64_t cache_read,
                                  std::uint64_t cache_write, std::uint64_t cache_write_1h, std::uint64_t output) {
  db::UsageBucketDelta row;
  row.cost_micros = cost;
  row.input_tokens = input;
  row.cache_read_tokens = cache_read;
  row.cache_write_tokens = cache_write;
  row.cache_write_1h_tokens = cache_write_1h;
  row.output_tokens = output;
  row.turns = 1;
  row.max_prompt_tokens = add_sat(add_sat(input, cache_write), cache_read);
  row.heavy_requests = row.max_prompt_tokens >= kHeavyPrompt ? 1 : 0;
  return row;
}

// Counts a response by its message id: the first line with an id supplies the numbers and later
// lines with it are dropped.
class ClaudeReader final : public TranscriptReader {
 public:
  ClaudeReader(std::string session_key, std::int64_t cutoff, ResumeState resume)
      : session_key_(std::move(session_key)), cutoff_(cutoff) {
    // In a replaced file nothing counts until the old last id turns up. Otherwise that id goes
    // into seen_, so further lines of the same response at the start of this pass are not counted
    // twice. Without a last id, both cases count from the first line.
    if (resume.replaced) {
      waiting_for_ = resume.last_id;
    } else if (resume.last_id) {
      seen_.insert(*resume.last_id);
      last_id_ = resume.last_id;
    }
  }

  void feed_line(std::string_view line, UsageAccumulator& out) override {
    if (line.size() > kMaxTranscriptLine || line.find("\"usage\"") == std::string_view::npos) return;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) return;
    const std::string* type = text_of(doc->find("type"));
    if (!type || *type != "assistant") return;
    const json::Value* message = doc->find("message");
    const std::string* id = text_of(member(message, "id"));
    if (!id) return;
    // Ids passed over while waiting are remembered too, the awaited one included, so a later
    // repeat of one of them is not counted once the wait is over.
    if (waiting_for_) {
      seen_.insert(*id);
      if (*id == *waiting_for_) waiting_for_.reset();
      return;
    }
    // The id is marked before the checks below, so a response they drop for its time or model
    // still becomes the resume point and is not looked at again in this pass.
    if (!seen_.insert(*id).second) return;
    last_id_ = *id;
    const auto at = timestamp_of(*doc);
    if (!at) return;
    const std::string* model_text = text_of(member(message, "model"));
    const std::string model = model_text ? *model_text : std::string();
    if (model == "<synthetic>") return;
    const std::int64_t minute = minute_floor(*at);
    if (minute < cutoff_) return;
    const json::Value* u = member(message, "usage");
    const std::uint64_t input = count_of(member(u, "input_tokens"));
    const std::uint64_t cache_write = count_of(member(u, "cache_creation_input_tokens"));
    const std::uint64_t cache_read = count_of(member(u, "cache_read_input_tokens"));
    const std::uint64_t output = count_of(member(u, "output_tokens"));
    // The one-hour part is capped at the total so that the subtraction below cannot wrap: a total
    // of 500 with 800 reported as one-hour gives 500 and 0. Without a breakdown the whole total is
    // priced as a five-minute write.
    const std::uint64_t one_hour =
        std::min(count_of(member(member(u, "cache_creation"), "ephemeral_1h_input_tokens")), cache_write);
    const std::string* speed = text_of(member(u, "speed"));
    const ResponseTokens tokens{.input = input,
                                .cache_read = cache_read,
                                .cache_write_5m = cache_write - one_hour,
                                .cache_write_1h = one_hour,
                                .output = output,
                                .fast = speed && *speed == "fast"};
    const auto cost = response_cost(AgentProvider::Claude, model, tokens);
    const std::string* session = text_of(doc->find("sessionId"));
    const std::string* cwd = text_of(doc->find("cwd"));
    UsageRowKey key{.minute = minute,
                    .model = model,
                    .cwd = cwd ? *cwd : std::string(),
                    .session_key = session && !session->empty() ? *session : session_key_};
    out.add(std::move(key), response_row(cost, input, cache_read, cache_write, one_hour, output));
  }

  std::optional<std::string> last_id() const override { return last_id_; }
  bool still_waiting() const override { return waiting_for_.has_value(); }
  std::optional<std::string> context() const override { return std::nullopt; }

 private:
  std::string session_key_;
  std::int64_t cutoff_;
  std::optional<std::string> waiting_for_;
  std::optional<std::string> last_id_;
  std::unordered_set<std::string> seen_;
};

// Searches only the first 512 bytes, so a long line is rejected without a full scan; a marker
// further in does not count. The shortest marker, "token_count" with its quotes, has 13
// characters, so no shorter line can match.
bool codex_line_wanted(std::string_view line) {
  if (line.size() < 13 || line.size() > kMaxTranscriptLine) return false;
  const std::string_view head = line.substr(0, 512);
  return head.find("\"token_count\"") != std::string_view::npos || head.find("\"turn_context\"") != std::string_view::npos ||
         head.find("\"session_meta\"") != std::string_view::npos;
}

// Counts token_count events. The model, folder and session of a row are not read from the event
// but from fields that earlier session_meta and turn_context lines set, so a resumed pass needs
// them back through ResumeState::context.
class CodexReader final : public TranscriptReader {
 public:
  CodexReader(std::string session_key, std::int64_t cutoff, ResumeState resume)
      : session_(std::move(session_key)), cutoff_(cutoff) {
    if (resume.context)
      if (auto doc = json::parse(*resume.context); doc && doc->is_object()) {
        if (const std::string* t = text_of(doc->find("thread")); t && !t->empty()) session_ = *t;
        if (const std::string* c = text_of(doc->find("cwd"))) cwd_ = *c;
        if (const std::string* m = text_of(doc->find("model"))) model_ = *m;
      }
    if (resume.replaced)
      waiting_for_ = resume.last_id;
    else
      last_id_ = resume.last_id;
  }

  void feed_line(std::string_view line, UsageAccumulator& out) override {
    if (!codex_line_wanted(line)) return;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) return;
    const auto at = timestamp_of(*doc);
    // Limit readings are taken before the resume and cutoff checks, so lines whose tokens are not
    // counted still supply them; a line without a readable time gives none.
    if (at)
      for (const auto& w : wendro::usage::rate_limit_windows(line, *at))
        out.add_reading(UsageLimitWindow{.window = w.weekly ? UsageLimitWindowKind::Weekly : UsageLimitWindowKind::FiveHour,
                                         .used_percent = w.used_percent,
                                         .resets_at = w.resets_at,
                                         .seen_at = w.observed_at});
    const std::string* type = text_of(doc->find("type"));
    if (!type) return;
    const json::Value* payload = doc->find("payload");
    // Both context line types are handled before the wait below, so model and folder are up to
    // date when counting begins again.
    if (*type == "session_meta") {
      if (const std::string* id = text_of(member(payload, "id")); id && !id->empty()) session_ = *id;
      if (const std::string* cwd = text_of(member(payload, "cwd")); cwd && !cwd->empty()) cwd_ = *cwd;
      return;
    }
    if (*type == "turn_context") {
      if (const std::string* model = text_of(member(payload, "model"))) model_ = *model;
      if (const std::string* cwd = text_of(member(payload, "cwd"))) cwd_ = *cwd;
      return;
    }
    if (*type != "event_msg") return;
    const std::string* payload_type = text_of(member(payload, "type"));
    if (!payload_type || *payload_type != "token_count") return;
    const json::Value* info = member(payload, "info");
    if (!info || !info->is_object()) return;
    const json::Value* total = info->find("total_token_usage");
    const json::Value* last = info->find("last_token_usage");
    if (!total || !last) return;
    const json::Value* total_tokens = member(total, "total_tokens");
    // The running total identifies the event: a repeated event with the same total gets the same
    // key. If total_tokens is absent, input and output are added: 900 and 100 give "1000".
    const std::string key = std::to_string(
        total_tokens ? count_of(total_tokens) : add_sat(count_of(member(total, "input_tokens")), count_of(member(total, "output_tokens"))));
    // The awaited event is not counted; it ends the wait, and as last_id_ it also stops a direct
    // repeat of itself.
    if (waiting_for_) {
      if (key == *waiting_for_) {
        waiting_for_.reset();
        last_id_ = key;
      }
      return;
    }
    if (last_id_ && key == *last_id_) return;
    last_id_ = key;
    if (!at) return;
    const std::int64_t minute = minute_floor(*at);
    if (minute < cutoff_) return;
    const std::int64_t cached = signed_count_of(member(last, "cached_input_tokens"));
    const std::int64_t cache_write = signed_count_of(member(last, "cache_write_input_tokens"));
    const std::int64_t input_all = signed_count_of(member(last, "input_tokens"));
    // The cached and cache-write tokens are taken out of input_tokens because they are priced
    // separately: 1,000 with 700 cached and 100 written leaves 200. The arithmetic is signed
    // because the parts can exceed the whole: 600 with 700 cached gives -100, which becomes 0.
    const std::int64_t input_signed = input_all - cached - cache_write;
    const std::uint64_t input = input_signed < 0 ? 0 : static_cast<std::uint64_t>(input_signed);
    const std::uint64_t cached_u = cached < 0 ? 0 : static_cast<std::uint64_t>(cached);
    const std::uint64_t write_u = cache_write < 0 ? 0 : static_cast<std::uint64_t>(cache_write);
    const std::uint64_t output = count_of(member(last, "output_tokens"));
    const auto cost = response_cost(AgentProvider::Codex, model_,
                                    ResponseTokens{.input = input, .cache_read = cached_u, .cache_write_5m = write_u, .output = output});
    out.add(UsageRowKey{.minute = minute, .model = model_, .cwd = cwd_, .session_key = session_},
            response_row(cost, input, cached_u, write_u, 0, output));
  }

  std::optional<std::string> last_id() const override { return last_id_; }
  bool still_waiting() const override { return waiting_for_.has_value(); }
  // The constructor reads these three keys back, so a name must change in both places.
  std::optional<std::string> context() const override {
    json::Writer w;
    w.begin_object();
    w.key("cwd");
    w.string(cwd_);
    w.key("model");
    w.string(model_);
    w.key("thread");
    w.string(session_);
    w.end_object();
    return w.take();
  }

 private:
  std::string session_, cwd_, model_;
  std::int64_t cutoff_;
  std::optional<std::string> waiting_for_, last_id_;
};

}  // namespace

AgentProvider provider_of(TranscriptKind kind) {
  return kind == TranscriptKind::Claude ? AgentProvider::Claude : AgentProvider::Codex;
}

// The remainder takes the sign of the dividend, so times before 1970 need the correction: 125
// gives 120, while -1 has remainder -1, corrected to 59, and gives -60.
std::int64_t minute_floor(std::int64_t seconds) {
  std::int64_t r = seconds % 60;
  if (r < 0) r += 60;
  return seconds - r;
}

void UsageAccumulator::add(UsageRowKey key, const db::UsageBucketDelta& response) {
  auto [it, fresh] = rows.try_emplace(std::move(key));
  db::UsageBucketDelta& row = it->second;
  if (fresh) {
    row = response;
    // The columns are copied from the map's own key, because `key` was moved into the map when the
    // row was created.
    row.bucket = it->first.minute;
    row.model = it->first.model;
    row.cwd = it->first.cwd;
    row.session_key = it->first.session_key;
    return;
  }
  row.input_tokens = add_sat(row.input_tokens, response.input_tokens);
  row.cache_read_tokens = add_sat(row.cache_read_tokens, response.cache_read_tokens);
  row.cache_write_tokens = add_sat(row.cache_write_tokens, response.cache_write_tokens);
  row.cache_write_1h_tokens = add_sat(row.cache_write_1h_tokens, response.cache_write_1h_tokens);
  row.output_tokens = add_sat(row.output_tokens, response.output_tokens);
  row.turns = add_sat(row.turns, response.turns);
  row.heavy_requests = add_sat(row.heavy_requests, response.heavy_requests);
  row.max_prompt_tokens = std::max(row.max_prompt_tokens, response.max_prompt_tokens);
  // An unpriced response adds nothing to a known cost: 400 and none give 400, while none and none
  // stay none.
  if (response.cost_micros || row.cost_micros)
    row.cost_micros = add_sat(row.cost_micros.value_or(0), response.cost_micros.value_or(0));
}

void UsageAccumulator::add_reading(const UsageLimitWindow& reading) {
  for (auto& kept : readings)
    if (kept.window == reading.window) {
      if (reading.seen_at >= kept.seen_at) kept = reading;
      return;
    }
  readings.push_back(reading);
}

std::uint64_t UsageAccumulator::responses() const {
  std::uint64_t n = 0;
  for (const auto& [key, row] : rows) n = add_sat(n, row.turns);
  return n;
}

// Rows come out ordered by minute first, as the map sorts them. Moving leaves emptied rows in the
// map, hence the clear; the readings stay.
std::vector<db::UsageBucketDelta> UsageAccumulator::take_rows() {
  std::vector<db::UsageBucketDelta> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) out.push_back(std::move(row));
  rows.clear();
  return out;
}

std::unique_ptr<TranscriptReader> new_transcript_reader(TranscriptKind kind, std::string session_key, std::int64_t cutoff,
                                                        ResumeState resume) {
  if (kind == TranscriptKind::Claude) return std::make_unique<ClaudeReader>(std::move(session_key), cutoff, std::move(resume));
  return std::make_unique<CodexReader>(std::move(session_key), cutoff, std::move(resume));
}

}  // namespace wendro::daemon::usage
