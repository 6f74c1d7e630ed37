#pragma once
// The per-line step of the usage scan over the transcripts the Claude Code program writes (one
// JSON object a line): which lines count (assistant replies with a message id, once each,
// stamped at or after the cutoff, not the program's "<synthetic>" echoes), and the sample each
// counted reply gives: tokens by kind, cost, one request, per model, folder, session and minute.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wendro::usage {

inline constexpr std::size_t kMaxUsageLine = std::size_t{4} << 20;
inline constexpr std::uint64_t kLongContextTokens = 200'000;

// The scan state of one transcript file, owned by the scanner.
struct ClaudeUsageScan {
  std::string source_name;                    // the transcript's name in the ingest
  std::string default_session_id;             // for lines that carry none
  std::optional<std::string> last_counted_id;  // the newest reply counted
  std::optional<std::string> resume_marker;    // replies up to this id were counted before
  std::set<std::string> seen_ids;
  std::int64_t cutoff = 0;  // a minute (Unix seconds): earlier replies are not counted
};

// What the ingest kept of a transcript's last read.
struct TranscriptCursor {
  std::optional<std::string> last_entry_id;  // the last entry counted
  std::optional<std::string> codex_state;    // the other transcript kind's own position
  bool replaced = false;  // the file is read from its start again: pass over what was counted
};

// The scan state a read starts from: the last counted id is never counted again, and a
// replaced file counts nothing up to that entry.
ClaudeUsageScan new_claude_transcript_reader(std::string_view source_name, std::int64_t count_from, TranscriptCursor cursor);

struct UsageSample {
  std::string model, cwd, session_id;
  std::int64_t minute = 0;  // Unix seconds, a multiple of 60
  std::optional<double> cost;
  std::uint64_t input_tokens = 0, cache_read_tokens = 0, cache_creation_tokens = 0, cache_1h_tokens = 0, output_tokens = 0;
  std::uint64_t requests = 1;
  std::uint64_t context_tokens = 0;  // input + cache creation + cache read
  bool long_context = false;         // the context reaches kLongContextTokens
  bool operator==(const UsageSample&) const = default;
};

struct CostTokens {
  std::uint64_t input = 0, cache_read = 0, cache_5m = 0, cache_1h = 0, output = 0;
  bool fast = false;
};
// The price table: the cost of a reply of the model, none for a model it does not know.
using UsageCost = std::function<std::optional<double>(std::string_view model, const CostTokens& tokens)>;

// The Unix second rounded down to its minute (towards negative infinity).
std::int64_t minute_of(std::int64_t unix_seconds);

// Counts the line when it is a reply not counted before, handing its sample to `record`.
void count_claude_usage_line(ClaudeUsageScan& scan, std::string_view line, const UsageCost& cost,
                             const std::function<void(UsageSample)>& record);
std::optional<std::string> last_counted_message_id(const ClaudeUsageScan& scan);

}  // namespace wendro::usage
