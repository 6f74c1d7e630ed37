#pragma once
// Output replayed to a client (resume, gap repair, a peer's replay) passes through this filter:
// it removes the escape sequences that ask a terminal to answer (device attributes, status and
// cursor reports, name and version, mode reports, colour queries, setting and capability
// requests) and every clipboard sequence, so that a client's terminal replaying old output
// never types its answers into the session. Everything else stays byte for byte; a sequence
// split across two chunks is judged whole. Live output is never filtered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/session/output/stream.hpp"

namespace wendro::daemon::session {

enum class EscapeClass { Query, Keep, Incomplete };

// Classifies the sequence whose ESC is at `b`; the index just past what it covers.
std::pair<EscapeClass, std::size_t> scan_escape_sequence(std::string_view text, std::size_t b);
bool is_osc_query(std::string_view payload);
bool is_terminal_query_body(std::string_view payload);

// The same chunks in the same order with the same numbers; only their texts may shrink.
std::vector<OutputChunk> filter_replay_chunks(std::vector<OutputChunk> chunks);
// A replay with its frames filtered (a resync passes unchanged).
Replay filter_replay(Replay replay);
// What every replay to a client uses (resume, gap repair, a peer's replay), under the ring
// mutex: the frames after `last_seen`, capped by `budget` for a terminal, filtered.
Replay replay_for_client(OutputRing& ring, std::uint64_t last_seen, std::optional<std::uint64_t> budget);

}  // namespace wendro::daemon::session
