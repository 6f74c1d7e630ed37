/*
 * Formats per-session latency figures as Prometheus text, with a gauge family and a sample counter
 * for each of the two hops. The writer first gathers the sessions that have figures, then goes
 * through the hops, and through those sessions within each hop.
 */
#include "daemon/session_supervision/hop_metrics.hpp"

#include <fmt/format.h>

namespace wendro::daemon::session_supervision {

std::optional<SessionHopStats> lookup_hop_stats(const Uuid&) { return std::nullopt; }

void write_hop_metrics(std::string& out, const std::vector<std::optional<SessionHopStats>>& sessions) {
  // Points into the caller's vector, so no statistics are copied; the pointers are used only
  // during this call.
  std::vector<const SessionHopStats*> known;
  for (const auto& s : sessions)
    if (s) known.push_back(&*s);
  // Without this return the HELP and TYPE lines would be written with no samples under them.
  if (known.empty()) return;
  struct Hop {
    const char* family;
    const char* description;
    // A pointer to member picks `in` or `out`, so one loop body serves both hops.
    HopStats SessionHopStats::*stats;
  };
  const Hop hops[] = {
      {"wendro_pty_holder_hop_in_us", "Input frame decoded to PTY write returned", &SessionHopStats::in},
      {"wendro_pty_holder_hop_out_us", "PTY read returned to Output frame flushed to the daemon", &SessionHopStats::out},
  };
  // The hop is the outer loop because the text format wants all lines of one metric together,
  // below its HELP and TYPE lines.
  for (const auto& hop : hops) {
    out += fmt::format("# HELP {} Terminal holder relay hop, {}, microseconds over the last 512 samples.\n", hop.family,
                       hop.description);
    out += fmt::format("# TYPE {} gauge\n", hop.family);
    for (const auto* s : known) {
      const auto& st = s->*hop.stats;
      const std::string id = s->session_id.to_string();
      out += fmt::format("{}{{session=\"{}\",quantile=\"0.5\"}} {}\n", hop.family, id, st.p50);
      out += fmt::format("{}{{session=\"{}\",quantile=\"0.95\"}} {}\n", hop.family, id, st.p95);
      out += fmt::format("{}{{session=\"{}\",quantile=\"1\"}} {}\n", hop.family, id, st.max);
    }
    // The count is a family of its own, since it only grows and is typed as a counter, while the
    // quantiles are gauges.
    out += fmt::format("# HELP {}_count Samples the holder took since it started.\n", hop.family);
    out += fmt::format("# TYPE {}_count counter\n", hop.family);
    for (const auto* s : known)
      out += fmt::format("{}_count{{session=\"{}\"}} {}\n", hop.family, s->session_id.to_string(), (s->*hop.stats).count);
  }
}

}  // namespace wendro::daemon::session_supervision
