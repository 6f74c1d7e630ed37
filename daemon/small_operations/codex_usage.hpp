#pragma once
// Usage read from a Codex session file, line by line: the session, folder and model lines set
// what later token counts are attributed to, and each new cumulative total becomes one request
// in its minute's bucket. A file read again from its start passes over what was counted before.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/small_operations/usage_buckets.hpp"

namespace wendro::daemon::small_operations {

inline constexpr std::size_t kCodexLineMinBytes = 13;
inline constexpr std::size_t kCodexLineMaxBytes = 4 << 20;
inline constexpr std::size_t kCodexFilterBytes = 512;

struct CodexUsageKey {
  std::string model, cwd, session_id;
  std::int64_t minute = 0;  // Unix seconds, a multiple of 60
  auto operator<=>(const CodexUsageKey&) const = default;
};

// Where a reader's samples go. The plan-limit windows of a line and the price of a sample are
// asked of the usage tracking; without them a line brings no windows and a sample no cost.
struct CodexUsageAccumulator {
  std::map<CodexUsageKey, UsageDelta> buckets;
  std::vector<UsageLimitWindow> windows;
  std::function<std::vector<UsageLimitWindow>(std::string_view line, std::int64_t seen_at)> read_windows;
  std::function<std::optional<std::uint64_t>(std::string_view model, const UsageDelta& counts)> price;
};

struct CodexUsageReader {
  std::string session_id;
  std::string cwd;
  std::string model;
  std::optional<std::string> last_total;     // the cumulative total counted last, in decimal
  std::optional<std::string> resume_marker;  // while set, nothing counts until this total is met
  std::int64_t since = 0;                    // events of earlier minutes do not count
};

// Never fails: a line it cannot use changes nothing.
void parse_codex_usage_line(CodexUsageReader& reader, std::string_view line, CodexUsageAccumulator& usage);

}  // namespace wendro::daemon::small_operations
