#include "daemon/small_operations/codex_usage.hpp"

#include <algorithm>

#include "util/json/members.hpp"
#include "util/json/parser.hpp"
#include "util/text/utf8.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::small_operations {

namespace {

// One of the three line kinds is named, quotes included, wholly inside the line's first 512
// bytes; no other line is parsed.
bool passes_quick_filter(std::string_view line) {
  const std::string_view window = line.substr(0, std::min(line.size(), kCodexFilterBytes));
  for (std::string_view name : {"\"token_count\"", "\"turn_context\"", "\"session_meta\""})
    if (window.find(name) != std::string_view::npos) return true;
  return false;
}

const std::string* text_of(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  const auto* found = v->find(key);
  return found && found->is_string() ? &found->as_string() : nullptr;
}

std::uint64_t count_of(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return 0;
  const auto* found = v->find(key);
  return found && found->is_unsigned() ? found->as_unsigned() : 0;
}

void count_tokens(CodexUsageReader& reader, const json::Value& payload, std::optional<Timestamp> at,
                  CodexUsageAccumulator& usage) {
  const auto* info = payload.find("info");
  if (!info || !info->is_object()) return;
  const auto* total = info->find("total_token_usage");
  const auto* last = info->find("last_token_usage");
  if (!total || !last) return;
  const auto* whole = total->is_object() ? total->find("total_tokens") : nullptr;
  const std::uint64_t sum = whole && whole->is_unsigned() ? whole->as_unsigned()
                                                          : count_of(total, "input_tokens") + count_of(total, "output_tokens");
  const std::string key = std::to_string(sum);
  if (reader.resume_marker) {
    if (*reader.resume_marker == key) {
      reader.resume_marker.reset();
      reader.last_total = key;
    }
    return;
  }
  if (reader.last_total == key) return;  // a repeat of the event counted last
  reader.last_total = key;
  if (!at) return;
  const std::int64_t seconds = at->seconds();
  const std::int64_t minute = seconds - ((seconds % 60) + 60) % 60;
  if (minute < reader.since) return;
  const std::uint64_t cached = count_of(last, "cached_input_tokens");
  const std::uint64_t cache_write = count_of(last, "cache_write_input_tokens");
  const std::uint64_t input = count_of(last, "input_tokens");
  const std::uint64_t net = input > cached + cache_write ? input - cached - cache_write : 0;
  const std::uint64_t prompt = net + cached + cache_write;
  UsageDelta sample{.cost = std::nullopt,
                    .input_tokens = net,
                    .cache_read_tokens = cached,
                    .cache_write_tokens = cache_write,
                    .cache_write_1h_tokens = 0,
                    .output_tokens = count_of(last, "output_tokens"),
                    .requests = 1,
                    .max_prompt_tokens = prompt,
                    .heavy_requests = prompt >= kHeavyPromptTokens ? 1u : 0u};
  if (usage.price) sample.cost = usage.price(reader.model, sample);
  add_usage_to_bucket(usage.buckets, CodexUsageKey{reader.model, reader.cwd, reader.session_id, minute}, sample);
}

}  // namespace

void parse_codex_usage_line(CodexUsageReader& reader, std::string_view line, CodexUsageAccumulator& usage) {
  if (line.size() < kCodexLineMinBytes || line.size() > kCodexLineMaxBytes) return;
  if (!passes_quick_filter(line)) return;
  auto doc = json::parse(line);
  if (!doc || !doc->is_object()) return;
  const auto* type = text_of(&*doc, "type");
  if (!type) return;
  std::optional<Timestamp> at;
  if (const auto* stamp = text_of(&*doc, "timestamp")) {
    auto parsed = Timestamp::parse_rfc3339(*stamp);
    if (!parsed) return;  // a line whose time does not read is no line of this format
    at = *parsed;
  }
  if (at && usage.read_windows && text::first_invalid_utf8(line) == std::string_view::npos) {
    std::vector<std::optional<UsageLimitWindow>> incoming;
    for (auto& w : usage.read_windows(line, at->seconds())) incoming.emplace_back(std::move(w));
    merge_latest_per_kind(usage.windows, std::move(incoming));
  }
  const auto* payload = doc->find("payload");
  if (!payload) return;
  if (*type == "session_meta") {
    if (auto id = json::json_text_field(*payload, "id")) reader.session_id = std::move(*id);
    if (auto cwd = json::json_text_field(*payload, "cwd")) reader.cwd = std::move(*cwd);
  } else if (*type == "turn_context") {
    if (const auto* model = text_of(payload, "model")) reader.model = *model;
    if (const auto* cwd = text_of(payload, "cwd")) reader.cwd = *cwd;
  } else if (*type == "event_msg") {
    if (const auto* kind = text_of(payload, "type"); kind && *kind == "token_count") count_tokens(reader, *payload, at, usage);
  }
}

}  // namespace wendro::daemon::small_operations
