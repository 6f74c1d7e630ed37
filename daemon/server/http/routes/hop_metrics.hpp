#pragma once
// The terminal holders' relay hop latencies in the metrics text: per session, the quantiles of
// the input hop (frame decoded to the terminal write) and the output hop (terminal read to the
// frame flushed to the daemon), over the holder's last 512 samples.

#include <cstdint>
#include <string>
#include <vector>

#include "util/uuid.hpp"

namespace wendro::daemon::server {

struct HopQuantiles {
  std::uint64_t count = 0;  // samples since the holder started
  std::uint32_t p50 = 0, p95 = 0, max = 0;  // microseconds
};

struct SessionHops {
  Uuid session;
  HopQuantiles in, out;
};

// Appends both hop families; nothing when no session has statistics.
void write_hop_metrics(std::string& out, const std::vector<SessionHops>& sessions);

}  // namespace wendro::daemon::server
