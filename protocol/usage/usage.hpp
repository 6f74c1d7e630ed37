#pragma once
// What agents used (tokens, turns, cost) per time bucket and per hour, and the plan-limit
// readings of the agents' accounts. Times are seconds since the Unix epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// Bucket sizes of 60, 300, 900, 3600 and 86400 seconds (UTC days).
enum class UsageGranularity : std::uint8_t { Minute, FiveMinutes, FifteenMinutes, Hour, Day };
REC_DECLARE(UsageGranularity)

enum class UsageSource : std::uint8_t { Agent, Task, Factory, Team, Terminal };
REC_DECLARE(UsageSource)

enum class UsageFactoryRole : std::uint8_t { Author, Reviewer, Employee };
REC_DECLARE(UsageFactoryRole)

enum class UsageCostBasis : std::uint8_t { Estimate, Charged };
REC_DECLARE(UsageCostBasis)

enum class UsageLimitWindowKind : std::uint8_t { FiveHour, Weekly };
REC_DECLARE(UsageLimitWindowKind)

struct UsageRow {
  std::int64_t start = 0;
  Uuid node_id;
  AgentProvider provider{};
  std::string model;
  std::string account;        // the node's OS account whose transcripts (or agent) it came from
  std::string agent_account;  // the sign-in the agent's tool used; empty when not known
  std::string cwd;
  std::optional<Uuid> project_id;
  UsageSource source{};
  std::string session_key;
  std::optional<Uuid> agent_id;
  std::optional<Uuid> session_id;
  std::optional<std::string> label;
  std::optional<Uuid> factory_card_id;
  std::optional<UsageFactoryRole> factory_role;
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t cache_write_1h_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t turns = 0;
  std::uint64_t max_prompt_tokens = 0;
  std::uint64_t heavy_requests = 0;
  std::optional<std::uint64_t> cost_micros;  // none when the model has no known price
  UsageCostBasis cost_basis{};
  bool operator==(const UsageRow&) const = default;
};
REC_DECLARE(UsageRow)

struct UsageActivity {
  std::int64_t hour = 0;
  Uuid node_id;
  AgentProvider provider{};
  std::string model;
  std::string account;
  std::string agent_account;
  std::optional<Uuid> project_id;
  UsageSource source{};
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t turns = 0;
  std::optional<std::uint64_t> cost_micros;
  bool operator==(const UsageActivity&) const = default;
};
REC_DECLARE(UsageActivity)

struct UsageLimitWindow {
  UsageLimitWindowKind window{};
  double used_percent = 0;  // written as null when not finite
  std::optional<std::int64_t> resets_at;
  std::int64_t seen_at = 0;
  bool operator==(const UsageLimitWindow&) const = default;
};
REC_DECLARE(UsageLimitWindow)

struct UsageLimit {
  Uuid node_id;
  AgentProvider provider{};
  std::string agent_account;  // empty: an unnamed account
  std::vector<UsageLimitWindow> windows;
  bool operator==(const UsageLimit&) const = default;
};
REC_DECLARE(UsageLimit)

}  // namespace wendro
