/*
 * Renders the relay timings as two Prometheus families per hop, a gauge of quantiles and a counter
 * of samples. A table of hops drives one loop, and each row's member pointer picks the input or
 * output half of every session's statistics. Text is only appended, so whatever the caller already
 * wrote to the string stays in front.
 */
#include "daemon/small_operations/hop_metrics.hpp"

#include <fmt/format.h>

namespace wendro::daemon::small_operations {

void write_hop_metrics(std::string& out, const std::vector<SessionHopStats>& sessions) {
  if (sessions.empty()) return;
  struct Hop {
    const char* family;
    const char* description;
    HopStats SessionHopStats::*stats;
  };
  // A further hop needs only a row here: the family name, the help text and the member to read.
  static constexpr Hop kHops[] = {
      {"wendro_pty_holder_hop_in_us", "Input frame decoded to PTY write returned", &SessionHopStats::in},
      {"wendro_pty_holder_hop_out_us", "PTY read returned to Output frame flushed to the daemon", &SessionHopStats::out},
  };
  auto it = std::back_inserter(out);
  for (const Hop& hop : kHops) {
    fmt::format_to(it, "# HELP {} Terminal holder relay hop, {}, microseconds over the last 512 samples.\n", hop.family,
                   hop.description);
    fmt::format_to(it, "# TYPE {} gauge\n", hop.family);
    for (const auto& s : sessions) {
      const HopStats& h = s.*hop.stats;
      const std::string id = s.session.to_string();
      fmt::format_to(it, "{}{{session=\"{}\",quantile=\"0.5\"}} {}\n", hop.family, id, h.p50);
      fmt::format_to(it, "{}{{session=\"{}\",quantile=\"0.95\"}} {}\n", hop.family, id, h.p95);
      fmt::format_to(it, "{}{{session=\"{}\",quantile=\"1\"}} {}\n", hop.family, id, h.max);
    }
    fmt::format_to(it, "# HELP {}_count Samples the holder took since it started.\n", hop.family);
    fmt::format_to(it, "# TYPE {}_count counter\n", hop.family);
    // The sessions are walked a second time because the format wants the lines of one metric
    // family kept together.
    for (const auto& s : sessions)
      fmt::format_to(it, "{}_count{{session=\"{}\"}} {}\n", hop.family, s.session.to_string(), (s.*hop.stats).count);
  }
}

}  // namespace wendro::daemon::small_operations
