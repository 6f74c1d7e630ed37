#pragma once
// The context guard of a run's agent: what a prompt becomes when the conversation has grown
// (a context note, or a hand-off request in its place), the first prompt of the fresh
// conversation that follows a hand-off, and the reading of the running turn from the agent's
// transcript, with its assessment: go on, hand off, or stop the run and why.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

extern const std::string_view kHandoffRequest;

struct PromptDecision {
  enum class Kind : std::uint8_t { Unchanged, HandoffRequest, Regular };
  std::string text;
  Kind kind = Kind::Regular;
};
// Every prompt of a run's agent goes through this, with the context size last measured.
PromptDecision prepare_run_prompt(std::uint64_t context_tokens, ContextWatch& watch, std::string prompt);
// The first prompt of the fresh conversation: the hand-off, then the held-back prompt.
std::string fresh_conversation_prompt(std::string_view handoff, const std::optional<std::string>& resume);
// 850, 150K, 1.5M.
std::string compact_token_count(std::uint64_t tokens);

// The running turn as the transcript shows it.
struct TurnScan {
  struct Repeat {
    std::string tool;
    std::uint32_t count = 0;
  };
  struct Largest {
    std::string tool;
    std::uint64_t tokens = 0;
  };
  std::optional<Repeat> repeat;
  std::optional<Largest> largest_output;
  std::uint64_t context_tokens = 0;
  std::uint32_t requests = 0;
};
TurnScan scan_agent_turn(AgentProvider provider, const std::vector<std::string>& lines);

// The model usage one transcript line reports, its total; none when it reports none.
std::optional<std::uint64_t> transcript_line_usage(AgentProvider provider, std::string_view line);

// The item's context follows the reading; while the turn runs, one sample every 25 s at most.
void record_context_sample(FactoryContext& context, std::uint64_t tokens, Timestamp now, bool turn_running);

struct TurnVerdict {
  struct Continue {};
  struct Refresh {};
  struct Stop {
    std::string message;
    FactoryLimit limit;
  };
  std::variant<Continue, Refresh, Stop> v;
  std::optional<FactoryRunaway> sign;
};
TurnVerdict assess_turn(const TurnScan& scan, const std::vector<FactoryContextSample>& samples, ContextWatch& watch,
                        std::optional<FactoryRunawayKind> previous, bool refresh_allowed);

FactoryRunawayKind runaway_kind(const FactoryRunaway& sign);
std::string describe_runaway(const FactoryRunaway& sign);

// Of items counted by how often they came, one of those counted most, when that is at least 4
// times: the sign of an agent repeating itself.
template <class Item>
std::optional<Item> most_repeated_item(const std::map<Item, std::uint32_t>& counts) {
  const std::pair<const Item, std::uint32_t>* best = nullptr;
  for (const auto& entry : counts)
    if (entry.second >= 4 && (!best || entry.second > best->second)) best = &entry;
  if (!best) return std::nullopt;
  return best->first;
}

}  // namespace wendro::factory
