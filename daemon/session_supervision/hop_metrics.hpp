#pragma once
// The metrics section on the latency of the two relay hops inside each terminal session's
// holder (input frame to terminal write, terminal read to output frame), in the Prometheus text
// format. Holders keep no statistics the daemon can read yet, so every lookup comes back empty
// and the section is left out; the writer is ready for when they do.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/uuid.hpp"

namespace wendro::daemon::session_supervision {

struct HopStats {
  std::uint64_t count = 0;  // samples since the holder started
  std::uint32_t p50 = 0, p95 = 0, max = 0;  // microseconds over the last 512 samples
};

struct SessionHopStats {
  Uuid session_id;
  HopStats in, out;
};

// What a holder reports of its hops; none for every session for now.
std::optional<SessionHopStats> lookup_hop_stats(const Uuid& session_id);

// Appends the section for the sessions that have statistics; nothing when none has.
void write_hop_metrics(std::string& out, const std::vector<std::optional<SessionHopStats>>& sessions);

}  // namespace wendro::daemon::session_supervision
