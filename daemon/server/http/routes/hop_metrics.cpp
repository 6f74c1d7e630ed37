/*
 * Appends the relay hop latencies as Prometheus text, running one loop over a table of two hops.
 * The sessions are walked inside each hop, and once more for its counter, because the format wants
 * all samples of a family together under its HELP and TYPE lines.
 */
#include "daemon/server/http/routes/hop_metrics.hpp"

#include <fmt/format.h>

namespace wendro::daemon::server {

void write_hop_metrics(std::string& out, const std::vector<SessionHops>& sessions) {
  // Avoids announcing families that would have no samples.
  if (sessions.empty()) return;
  struct Hop {
    std::string_view family, description;
    // Selects the input or output figures of a session, so both hops share the printing code.
    HopQuantiles SessionHops::*figures;
  };
  const Hop hops[] = {
      {"wendro_pty_holder_hop_in_us", "Input frame decoded to PTY write returned", &SessionHops::in},
      {"wendro_pty_holder_hop_out_us", "PTY read returned to Output frame flushed to the daemon", &SessionHops::out},
  };
  for (const auto& hop : hops) {
    out += fmt::format("# HELP {} Terminal holder relay hop, {}, microseconds over the last 512 samples.\n", hop.family,
                       hop.description);
    out += fmt::format("# TYPE {} gauge\n", hop.family);
    for (const auto& s : sessions) {
      // An input p95 of 120 becomes the sample wendro_pty_holder_hop_in_us with quantile="0.95"
      // and value 120.
      const auto& q = s.*hop.figures;
      const std::string id = s.session.to_string();
      out += fmt::format("{}{{session=\"{}\",quantile=\"0.5\"}} {}\n", hop.family, id, q.p50);
      out += fmt::format("{}{{session=\"{}\",quantile=\"0.95\"}} {}\n", hop.family, id, q.p95);
      // Quantile 1 is the largest sample, so the maximum needs no family of its own.
      out += fmt::format("{}{{session=\"{}\",quantile=\"1\"}} {}\n", hop.family, id, q.max);
    }
    out += fmt::format("# HELP {}_count Samples the holder took since it started.\n", hop.family);
    out += fmt::format("# TYPE {}_count counter\n", hop.family);
    for (const auto& s : sessions)
      out += fmt::format("{}_count{{session=\"{}\"}} {}\n", hop.family, s.session.to_string(), (s.*hop.figures).count);
  }
}

}  // namespace wendro::daemon::server
