#pragma once
// The line readers of the coding tools' transcripts. A reader is made per file and pass: it is
// fed complete lines, counts each model response once into minute rows keyed by (minute, model,
// working folder, session key), collects the plan usage readings the lines carry, and keeps
// what the next pass resumes from (the last counted key and, for Codex, its context).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/general/usage_store.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/usage/usage.hpp"

namespace wendro::daemon::usage {

inline constexpr std::size_t kMaxTranscriptLine = std::size_t{4} << 20;  // longer lines are ignored
inline constexpr std::uint64_t kHeavyPrompt = 200'000;

enum class TranscriptKind : std::uint8_t { Claude, Codex };
AgentProvider provider_of(TranscriptKind kind);

struct UsageRowKey {
  std::int64_t minute = 0;
  std::string model, cwd, session_key;
  auto operator<=>(const UsageRowKey&) const = default;
};

// One file pass's rows, in key order, and at most one reading per window kind.
struct UsageAccumulator {
  std::map<UsageRowKey, db::UsageBucketDelta> rows;
  std::vector<UsageLimitWindow> readings;

  // Sums, the larger prompt, a cost present when any part was priced.
  void add(UsageRowKey key, const db::UsageBucketDelta& response);
  // A newer or equally new reading of a kind replaces the kept one.
  void add_reading(const UsageLimitWindow& reading);
  std::uint64_t responses() const;
  std::vector<db::UsageBucketDelta> take_rows();
};

struct ResumeState {
  std::optional<std::string> last_id;
  std::optional<std::string> context;
  bool replaced = false;  // the file was replaced or shrank: nothing counts up to `last_id`
};

class TranscriptReader {
 public:
  virtual ~TranscriptReader() = default;
  virtual void feed_line(std::string_view line, UsageAccumulator& out) = 0;
  virtual std::optional<std::string> last_id() const = 0;
  virtual bool still_waiting() const = 0;
  virtual std::optional<std::string> context() const = 0;
};

// `cutoff`: the start of an hour; responses of earlier minutes are not counted.
std::unique_ptr<TranscriptReader> new_transcript_reader(TranscriptKind kind, std::string session_key, std::int64_t cutoff,
                                                        ResumeState resume);

// The bucket of a response: its Unix second rounded down to the minute.
std::int64_t minute_floor(std::int64_t seconds);

}  // namespace wendro::daemon::usage
