// "/metrics": the six gauge families in their order, read from the daemon's live figures.

#include "daemon/server/http/routes/metrics_route.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/config/derived.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "tests/support/program_run.hpp"

namespace wendro::daemon::server {
namespace {

// Calls the handler directly, with no server or socket. The coroutine runs on a private
// io_context, and run() returns once no work is left, so the future is ready by the time get() is
// called. An exception thrown in the handler is stored in the future and rethrown there, failing
// the calling test.
Response get_metrics(const Handler& handler) {
  Request req;
  req.transport = std::make_shared<ConnTransport>(plaintext_transport(boost::asio::ip::make_address("127.0.0.1"), 1, {}));
  req.method = Method::get;
  req.target = "/metrics";
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, handler(req, {}), boost::asio::use_future);
  io.run();
  return done.get();
}

// Builds the whole body, so comparing against it checks help texts, types, order and line breaks
// together. The leader value is fixed at 1, which every caller expects, even with two peers
// connected. Each inserted value is ended by the line break that opens the next literal, and the
// text ends with one too, so further families can be appended directly.
std::string expected_body(std::string_view uptime, std::string_view sessions, std::string_view peers,
                          std::string_view draining) {
  return std::string("# HELP wendro_daemon_uptime_seconds Time since daemon started, in seconds.\n"
                     "# TYPE wendro_daemon_uptime_seconds gauge\n"
                     "wendro_daemon_uptime_seconds ") +
         std::string(uptime) +
         "\n# HELP wendro_sessions_total Total number of live sessions.\n"
         "# TYPE wendro_sessions_total gauge\n"
         "wendro_sessions_total " +
         std::string(sessions) +
         "\n# HELP wendro_cluster_peers_connected Number of connected cluster peers.\n"
         "# TYPE wendro_cluster_peers_connected gauge\n"
         "wendro_cluster_peers_connected " +
         std::string(peers) +
         "\n# HELP wendro_cluster_is_leader Whether this node is the cluster leader (1) or follower (0).\n"
         "# TYPE wendro_cluster_is_leader gauge\n"
         "wendro_cluster_is_leader 1\n"
         "# HELP wendro_daemon_draining Whether the daemon is currently draining (1) or accepting connections (0).\n"
         "# TYPE wendro_daemon_draining gauge\n"
         "wendro_daemon_draining " +
         std::string(draining) +
         "\n# HELP wendro_daemon_info Daemon version information.\n"
         "# TYPE wendro_daemon_info gauge\n"
         "wendro_daemon_info{version=\"" WENDRO_VERSION "\"} 1\n";
}

// Only the clock and the start instant are supplied. The session, peer and draining sources stay
// unset, and their gauges must still be written, with the value 0.
TEST(MetricsRoute, AStandaloneNodeWithoutSessions) {
  TestClock clock;
  auto handler = metrics_route({.clock = &clock, .started = clock.now_steady()});
  // One millisecond short of a second tells truncation from rounding: rounding 0.999 would give 1.
  clock.advance(std::chrono::milliseconds(999));
  auto res = get_metrics(handler);
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.fields.get("Content-Type").value_or(""), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(res.body, expected_body("0", "0", "0", "0")) << "within the first second the uptime reads 0";
}

// One handler answers both requests. The callbacks capture the local variables by reference and
// the draining flag is shared, so changes made after the first response must show in the second. A
// handler that copied the figures when it was built would fail here. The clock is not advanced in
// between, so the uptime stays at 3725.
TEST(MetricsRoute, ReadsEachFigureAtTheRequest) {
  TestClock clock;
  std::size_t sessions = 3, peers = 0;
  auto draining = std::make_shared<std::atomic<bool>>(false);
  auto handler = metrics_route({.clock = &clock,
                                .started = clock.now_steady(),
                                .live_sessions = [&] { return sessions; },
                                .peers_connected = [&] { return peers; },
                                .draining = draining});
  clock.advance(std::chrono::seconds(3725));
  EXPECT_EQ(get_metrics(handler).body, expected_body("3725", "3", "0", "0"));
  sessions = 0;
  peers = 2;
  draining->store(true);
  EXPECT_EQ(get_metrics(handler).body, expected_body("3725", "0", "2", "1"));
}

// The pair holds rows first and bytes second. These counters appear only when their source is
// supplied: the exact comparisons in the tests above, which leave it unset, allow no text after
// the six families.
TEST(MetricsRoute, StoredOutputTrimmedByItsBoundIsCountedAfterTheSixFamilies) {
  TestClock clock;
  std::pair<std::uint64_t, std::uint64_t> trimmed{0, 0};
  auto handler = metrics_route({.clock = &clock, .started = clock.now_steady(), .trimmed_output = [&] { return trimmed; }});
  // Set after the handler is built, so the figures must be read at the request. The byte count is
  // 64 MiB (64 * 1024 * 1024) and must be printed as plain digits, without separators or an
  // exponent.
  trimmed = {1024, 67'108'864};
  EXPECT_EQ(get_metrics(handler).body,
            expected_body("0", "0", "0", "0") +
                "# HELP wendro_session_output_trimmed_rows_total Stored terminal output rows removed as the oldest"
                " past their session's history bound.\n"
                "# TYPE wendro_session_output_trimmed_rows_total counter\n"
                "wendro_session_output_trimmed_rows_total 1024\n"
                "# HELP wendro_session_output_trimmed_bytes_total Bytes of stored terminal output removed as the"
                " oldest past their session's history bound.\n"
                "# TYPE wendro_session_output_trimmed_bytes_total counter\n"
                "wendro_session_output_trimmed_bytes_total 67108864\n");
}

// The Prometheus client library's own parser reads every family back: its name, type and the
// sample's value, the host figures included once there is a sample.
TEST(MetricsRoute, HostFamiliesReadByThePrometheusParser) {
  using test_support::run_program;
  // Debian's own interpreter, for which the package installs the library.
  const std::string python = "/usr/bin/python3";
  // The real parser is the check: without it the test fails rather than passing unchecked.
  ASSERT_EQ(run_program({python, "-c", "import prometheus_client"}).status, 0)
      << "python3-prometheus-client is not installed (scripts/install-deps.sh installs it)";
  NodeMetricsSample h;
  // Seconds and nanoseconds: half a second past 1767000000 must come out as 1767000000.5, so the
  // fraction has to survive formatting.
  h.at = Timestamp(1767000000, 500000000);
  // 12.5 is exact in binary floating point, so widening the float adds no stray digits to the
  // expected text.
  h.cpu_pct = 12.5f;
  h.mem_used = 3000000000;
  h.mem_total = 8000000000;
  h.swap_total = 1024;
  // Infinity must reach the parser as nan, while the finite transmit rate beside it keeps its
  // value.
  h.net_rx_bps = std::numeric_limits<double>::infinity();  // an unreadable figure
  h.net_tx_bps = 2048.5;
  h.disk_used = 10;
  h.disk_total = 20;
  h.logical_cpu_count = 15;
  TestClock clock;
  // The load callback returns thousandths: 375 is expected as the ratio 0.375.
  auto handler = metrics_route({.clock = &clock,
                                .started = clock.now_steady(),
                                .host_sample = [&] { return std::optional(h); },
                                .host_load = [] { return std::uint32_t{375}; },
                                .hop_stats = [] {
                                  // Each session has its inbound figures first and its outbound
                                  // ones second. Within a group the sample count leads and the
                                  // quantile values follow in rising order: {7, 10, 20, 30} means
                                  // 7 samples, with 10 at quantile 0.5 and 30 at quantile 1.
                                  return std::vector<SessionHops>{
                                      {Uuid::parse("11111111-1111-4111-8111-111111111111").value(), {7, 10, 20, 30}, {9, 1, 2, 3}},
                                      {Uuid::parse("22222222-2222-4222-8222-222222222222").value(), {1, 5, 5, 5}, {0, 0, 0, 0}}};
                                }});
  const std::string body = get_metrics(handler).body;
  // The body goes to the script on standard input, and the script prints type, name and value for
  // each sample. Python's repr writes the values as floats, which is why whole numbers are
  // expected with a trailing .0. Labels are not printed, so the checks that depend on a session
  // search the raw body instead.
  const auto parsed = run_program(
      {python, "-c",
       "import sys\n"
       "from prometheus_client.parser import text_string_to_metric_families as read\n"
       "for f in read(sys.stdin.read()):\n"
       "  for s in f.samples: print(f.type, s.name, repr(s.value))\n"},
      test_support::ProgramInput{.text = body, .close_when = {}});
  // A body the parser rejects raises an exception in the script, which then exits with a nonzero
  // status.
  ASSERT_EQ(parsed.status, 0) << parsed.output << "\n" << body;
  // The line break added to each search text anchors the end of the value, so 10.0 cannot match
  // the start of a longer number.
  for (const std::string line : {"gauge wendro_daemon_uptime_seconds 0.0", "gauge wendro_daemon_info 1.0",
                                 "gauge wendro_host_cpu_percent 12.5", "gauge wendro_host_memory_used_bytes 3000000000.0",
                                 "gauge wendro_host_memory_total_bytes 8000000000.0", "gauge wendro_host_swap_used_bytes 0.0",
                                 "gauge wendro_host_network_receive_bytes_per_second nan",
                                 "gauge wendro_host_network_transmit_bytes_per_second 2048.5",
                                 "gauge wendro_host_disk_used_bytes 10.0", "gauge wendro_host_logical_cpus 15.0",
                                 "gauge wendro_host_load_ratio 0.375",
                                 "gauge wendro_host_sample_timestamp_seconds 1767000000.5",
                                 "gauge wendro_pty_holder_hop_in_us 10.0", "gauge wendro_pty_holder_hop_in_us 30.0",
                                 "gauge wendro_pty_holder_hop_out_us 3.0"})
    EXPECT_NE(parsed.output.find(line + "\n"), std::string::npos) << line << " in\n" << parsed.output;

  // Per hop: three quantile lines per session, then one count line per session, in one order.
  const auto at = [&](std::string_view text) { return body.find(text); };
  // Quantile 1 is the first session's last line and quantile 0.5 the second session's first, so
  // this order shows that the lines are grouped by session, in the order the callback returned
  // them.
  EXPECT_LT(at(R"(wendro_pty_holder_hop_in_us{session="11111111-1111-4111-8111-111111111111",quantile="1"} 30)"),
            at(R"(wendro_pty_holder_hop_in_us{session="22222222-2222-4222-8222-222222222222",quantile="0.5"} 5)"));
  // The 9 is the leading number of the first session's outbound group.
  EXPECT_NE(at(R"(wendro_pty_holder_hop_out_us_count{session="11111111-1111-4111-8111-111111111111"} 9)"), std::string::npos);
  // The parser must see the count as a counter of its own, apart from the gauge that carries the
  // quantiles.
  EXPECT_NE(parsed.output.find("counter wendro_pty_holder_hop_in_us_count"), std::string::npos) << parsed.output;

  // Before the first sample the host families are left out.
  auto without = metrics_route({.clock = &clock, .started = clock.now_steady(),
                                .host_sample = [] { return std::optional<NodeMetricsSample>(); }});
  // Here the callback is supplied but returns an empty optional. Searching for the shared prefix
  // covers all the host families at once.
  EXPECT_EQ(get_metrics(without).body.find("wendro_host_"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::server
