#pragma once
// The /metrics section on the relay hops inside each terminal session's holder: input (input
// frame decoded to the terminal write returning) and output (terminal read returning to the
// output frame flushed to the daemon), in the Prometheus text format.

#include <cstdint>
#include <string>
#include <vector>

#include "util/uuid.hpp"

namespace wendro::daemon::small_operations {

struct HopStats {
  std::uint64_t count = 0;                // samples since the holder started
  std::uint32_t p50 = 0, p95 = 0, max = 0;  // microseconds over the last 512 samples
};

struct SessionHopStats {
  Uuid session;
  HopStats in, out;
};

// Appends the section to `out`; nothing when no session has statistics.
void write_hop_metrics(std::string& out, const std::vector<SessionHopStats>& sessions);

}  // namespace wendro::daemon::small_operations
