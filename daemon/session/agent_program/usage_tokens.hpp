#pragma once
// Token counts of the agents' usage lines, and the meter a session keeps of them: how full the
// agent's context is, its window when the agent reported one, the running input and output
// totals and the turns measured.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "protocol/agent/providers/provider.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

// The count `name` ("read" or "write") under "cache" of a usage line's "tokens" object; 0 when
// either is missing, "cache" is no object, or the count is not an unsigned integer (a fraction
// or a negative number counts nothing).
std::uint64_t cached_token_count(const json::Value& tokens, std::string_view name);

// The largest "contextWindow" among the entries of a result line's "modelUsage" object that
// carry one as an unsigned integer; none when no entry does.
std::optional<std::uint64_t> max_context_window(const json::Value& model_usage);

// What one output line reports. `Add`: the line's totals are this turn's; `Replace`: they are
// the conversation's so far.
enum class UsageTotals { None, Add, Replace };
struct TokenUsageSample {
  std::optional<std::uint64_t> context_tokens;
  UsageTotals totals = UsageTotals::None;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint32_t> context_window;
  bool operator==(const TokenUsageSample&) const = default;
};

// None when the line carries no usage in the form the provider prints: claude "assistant" and
// "result" lines, codex "token_count" events (at the top or under "msg"), and the others'
// "step_finish" lines.
std::optional<TokenUsageSample> parse_turn_token_usage(AgentProvider provider, const json::Value& line);

struct TurnUsageCounts {
  std::optional<std::uint32_t> context_window;
  std::uint64_t context_tokens = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t turns = 0;
  bool operator==(const TurnUsageCounts&) const = default;
};

// One per session: written by the task that reads the agent's output, read by whoever reports
// usage; each access holds the lock for a few assignments.
class TurnUsageMeter {
 public:
  void apply(const TokenUsageSample& sample);
  TurnUsageCounts counts() const;
  void reset();  // a fresh conversation has measured nothing

 private:
  mutable std::mutex mutex_;
  TurnUsageCounts counts_;
};

// A session's meter, shared between its back end's reader and whoever reports its usage.
inline std::shared_ptr<TurnUsageMeter> new_turn_usage_meter() { return std::make_shared<TurnUsageMeter>(); }

void note_turn_token_usage(TurnUsageMeter& meter, AgentProvider provider, const json::Value& line);

}  // namespace wendro::daemon::session
