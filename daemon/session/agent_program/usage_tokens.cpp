#include "daemon/session/agent_program/usage_tokens.hpp"

#include <algorithm>

namespace wendro::daemon::session {

std::uint64_t cached_token_count(const json::Value& tokens, std::string_view name) {
  const json::Value* cache = tokens.is_object() ? tokens.find("cache") : nullptr;
  const json::Value* count = cache && cache->is_object() ? cache->find(name) : nullptr;
  return count && count->is_unsigned() ? count->as_unsigned() : 0;
}

std::optional<std::uint64_t> max_context_window(const json::Value& model_usage) {
  std::optional<std::uint64_t> largest;
  if (!model_usage.is_object()) return largest;
  for (const auto& entry : model_usage.as_object()) {
    const json::Value* window = entry.value.is_object() ? entry.value.find("contextWindow") : nullptr;
    if (window && window->is_unsigned()) largest = std::max(largest.value_or(0), window->as_unsigned());
  }
  return largest;
}

namespace {

// A count that is missing, negative, fractional or no number reads as 0.
std::uint64_t count_of(const json::Value* value) { return value && value->is_unsigned() ? value->as_unsigned() : 0; }
std::uint64_t count_at(const json::Value& object, std::string_view key) {
  return object.is_object() ? count_of(object.find(key)) : 0;
}
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}
bool has_type(const json::Value& object, std::string_view type) {
  const json::Value* t = member(object, "type");
  return t && t->is_string() && t->as_string() == type;
}

std::optional<TokenUsageSample> claude_sample(const json::Value& line) {
  const bool result = has_type(line, "result");
  if (!result && !has_type(line, "assistant")) return std::nullopt;
  const json::Value* usage = nullptr;
  if (result) {
    usage = member(line, "usage");
  } else {
    const json::Value* message = member(line, "message");
    if (!message || !message->is_object()) return std::nullopt;
    usage = member(*message, "usage");
  }
  if (!usage) return std::nullopt;
  TokenUsageSample sample;
  sample.input_tokens = count_at(*usage, "input_tokens") + count_at(*usage, "cache_read_input_tokens") +
                        count_at(*usage, "cache_creation_input_tokens");
  sample.output_tokens = count_at(*usage, "output_tokens");
  // A reported window keeps its low 32 bits.
  if (const json::Value* models = member(line, "modelUsage"))
    if (auto window = max_context_window(*models)) sample.context_window = static_cast<std::uint32_t>(*window);
  if (result) sample.totals = UsageTotals::Add;
  else sample.context_tokens = sample.input_tokens + sample.output_tokens;
  return sample;
}

std::optional<TokenUsageSample> codex_sample(const json::Value& line) {
  const json::Value* msg = member(line, "msg");
  const json::Value& event = msg && member(*msg, "type") ? *msg : line;
  if (!has_type(event, "token_count")) return std::nullopt;
  const json::Value* info = member(event, "info");
  const json::Value* total = info ? member(*info, "total_token_usage") : nullptr;
  if (!total) return std::nullopt;
  TokenUsageSample sample{.totals = UsageTotals::Replace};
  sample.input_tokens = count_at(*total, "input_tokens");
  sample.output_tokens = count_at(*total, "output_tokens");
  const json::Value* last = member(*info, "last_token_usage");
  const json::Value& turn = last ? *last : *total;
  const json::Value* all = member(turn, "total_tokens");
  sample.context_tokens = all && all->is_unsigned() ? all->as_unsigned() : count_at(turn, "input_tokens") + count_at(turn, "output_tokens");
  if (const json::Value* window = member(*info, "model_context_window"); window && window->is_unsigned())
    sample.context_window = static_cast<std::uint32_t>(window->as_unsigned());
  return sample;
}

std::optional<TokenUsageSample> step_finish_sample(const json::Value& line) {
  if (!has_type(line, "step_finish")) return std::nullopt;
  const json::Value* part = member(line, "part");
  const json::Value* tokens = part ? member(*part, "tokens") : nullptr;
  if (!tokens) return std::nullopt;
  TokenUsageSample sample{.totals = UsageTotals::Add};
  sample.input_tokens = count_at(*tokens, "input") + cached_token_count(*tokens, "read") + cached_token_count(*tokens, "write");
  sample.output_tokens = count_at(*tokens, "output") + count_at(*tokens, "reasoning");
  sample.context_tokens = sample.input_tokens + sample.output_tokens;
  return sample;
}

}  // namespace

std::optional<TokenUsageSample> parse_turn_token_usage(AgentProvider provider, const json::Value& line) {
  switch (provider) {
    case AgentProvider::Claude: return claude_sample(line);
    case AgentProvider::Codex: return codex_sample(line);
    default: return step_finish_sample(line);
  }
}

void TurnUsageMeter::apply(const TokenUsageSample& sample) {
  std::lock_guard lock(mutex_);
  if (sample.context_tokens) counts_.context_tokens = *sample.context_tokens;
  if (sample.context_window) counts_.context_window = sample.context_window;
  if (sample.totals == UsageTotals::None) return;
  ++counts_.turns;
  if (sample.totals == UsageTotals::Add) {
    counts_.total_input_tokens += sample.input_tokens;
    counts_.total_output_tokens += sample.output_tokens;
  } else {
    counts_.total_input_tokens = sample.input_tokens;
    counts_.total_output_tokens = sample.output_tokens;
  }
}

TurnUsageCounts TurnUsageMeter::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void TurnUsageMeter::reset() {
  std::lock_guard lock(mutex_);
  counts_ = {};
}

void note_turn_token_usage(TurnUsageMeter& meter, AgentProvider provider, const json::Value& line) {
  if (auto sample = parse_turn_token_usage(provider, line)) meter.apply(*sample);
}

}  // namespace wendro::daemon::session
