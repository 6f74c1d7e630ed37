// The host metrics: the /proc readings from fixture texts, the load figure, the ring's bound,
// and the history file that a restarted daemon starts from.

#include "daemon/node_admin/host/metrics.hpp"

#include <atomic>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/node_admin/host/stall.hpp"
#include "daemon/node_admin/host/metrics_history.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/host/host_readings.hpp"

namespace wendro::daemon::node_admin {
namespace {

TEST(HostReadings, ProcTextsFromFixtures) {
  const auto before = host::parse_cpu_times("cpu  100 0 100 700 100 0 0 0 5 0\ncpu0 1 2 3 4\n");
  const auto after = host::parse_cpu_times("intr 5\ncpu  150 0 150 750 150 0 0 0 9 0\n");
  EXPECT_EQ(before.total, 1000u);
  EXPECT_EQ(before.busy, 200u);  // idle and iowait are not busy
  EXPECT_FLOAT_EQ(host::cpu_percent(before, after), 50.0f);
  EXPECT_FLOAT_EQ(host::cpu_percent(after, after), 0.0f);

  const auto mem = host::parse_meminfo(
      "MemTotal:       16000 kB\nMemFree: 1 kB\nMemAvailable:    4000 kB\nSwapTotal: 2000 kB\nSwapFree: 500 kB\n");
  EXPECT_EQ(mem.mem_total, 16000u * 1024);
  EXPECT_EQ(mem.mem_available, 4000u * 1024);
  EXPECT_EQ(mem.swap_total - mem.swap_free, 1500u * 1024);

  const auto net = host::parse_net_dev(
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
      "    lo:  1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0          0\n"
      "  eth0: 50000     100    0    0    0     0          0         0    70000     100    0    0    0     0       0          0\n");
  EXPECT_EQ(net.rx, 51000u);
  EXPECT_EQ(net.tx, 71000u);

  const auto mounts = host::counted_mounts(
      "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\ntmpfs /run TMPFS rw 0 0\n"
      "/dev/sda1 /var/lib/docker ext4 rw 0 0\n/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\noverlay /x overlay rw 0 0\n");
  ASSERT_EQ(mounts.size(), 2u);  // pseudo file systems (any case) out, one device once
  EXPECT_EQ(mounts[1].mount_point, "/mnt/my disk");
  const auto disks = host::disk_figures({{"/dev/root", "/", "ext4"}, {"/dev/gone", "/nonexistent-mount", "ext4"}});
  EXPECT_GT(disks.total, 0u);
  EXPECT_LE(disks.used, disks.total);
}

NodeMetricsSample sample(float cpu, std::uint64_t mem_used, std::uint64_t mem_total) {
  NodeMetricsSample s;
  s.at = Timestamp::now();
  s.cpu_pct = cpu;
  s.mem_used = mem_used;
  s.mem_total = mem_total;
  return s;
}

TEST(HostMetrics, LoadFigureAndRingBound) {
  std::deque<NodeMetricsSample> ring{sample(10, 0, 0), sample(30, 50, 100)};
  EXPECT_EQ(host_load_figure(ring), 250u);  // memory 0 and 50 average 25 %, above cpu's 20 %
  ring.back().io_pressure_pct = 80.04f;
  EXPECT_EQ(host_load_figure(ring), 800u);
  ring.back().cpu_pressure_pct = 250.0f;
  EXPECT_EQ(host_load_figure(ring), 1000u);  // kept to 100 %
  EXPECT_EQ(host_load_figure({}), 0u);

  HostMetrics m;
  for (int i = 0; i < int(kRingSamples) + 5; ++i) add_sample(m, sample(float(i % 100), 1, 4));
  const auto kept = m.snapshot();
  ASSERT_EQ(kept.size(), kRingSamples);
  EXPECT_FLOAT_EQ(kept.front().cpu_pct, 5.0f);  // the five oldest went
  EXPECT_EQ(m.load.load(), 470u);  // the average cpu of 5..364 modulo 100 is 47 %
}

// The latest samples first, at most the count, without a missing or non-finite value.
TEST(HostMetrics, RecentProcessorReadings) {
  const auto sample = [](float cpu, std::optional<float> pressure) {
    NodeMetricsSample s;
    s.cpu_pct = cpu;
    s.cpu_pressure_pct = pressure;
    return s;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<NodeMetricsSample> samples = {sample(1, 10), sample(2, std::nullopt), sample(nan, nan), sample(4, 40)};
  EXPECT_EQ(recent_cpu_pressure(samples, 90), (std::vector<float>{40, 10}));
  EXPECT_EQ(recent_cpu_usage(samples, 90), (std::vector<float>{4, 2, 1}));
  EXPECT_EQ(recent_cpu_pressure(samples, 3), std::vector<float>{40});
  EXPECT_EQ(recent_cpu_usage(samples, 2), std::vector<float>{4});
  EXPECT_TRUE(recent_cpu_pressure({sample(5, std::nullopt)}, 90).empty());
  EXPECT_TRUE(recent_cpu_usage({}, 90).empty());
  EXPECT_TRUE(recent_cpu_usage(samples, 0).empty());
}

TEST(HostMetrics, HistoryFileKeepsTheLastHour) {
  platform::testing::TempDir dir;
  auto m = load_host_metrics(dir.path());
  EXPECT_TRUE(m->snapshot().empty());
  auto old = sample(99, 1, 2);
  old.at = Timestamp(Timestamp::now().seconds() - 3700, 0);
  add_sample(*m, old);
  add_sample(*m, sample(42, 1, 2));
  ASSERT_TRUE(save_host_metrics(*m));
  EXPECT_FALSE(std::filesystem::exists(dir / "host-metrics.json.tmp"));
  auto restored = load_host_metrics(dir.path());
  ASSERT_EQ(restored->snapshot().size(), 1u);
  EXPECT_FLOAT_EQ(restored->snapshot()[0].cpu_pct, 42.0f);

  std::ofstream(dir / "host-metrics.json") << "not json";
  EXPECT_TRUE(load_host_metrics(dir.path())->snapshot().empty());  // unreadable: a fresh start
}

// The sampler is a task on a loop: the loop's run ends (nothing else keeps it busy) only once
// the task ended, and it ends as soon as its owner does, not at its next sample.
TEST(HostMetrics, TheSamplerTakesSamplesAndStopsWhenAsked) {
  auto m = load_host_metrics({});
  for (auto interval : {std::chrono::milliseconds(20), std::chrono::milliseconds(std::chrono::hours(1))}) {
    SCOPED_TRACE(interval.count());
    boost::asio::io_context io;
    boost::asio::thread_pool blocking(1);
    std::optional<HostSamplerTask> task = spawn_host_metrics_sampler(io.get_executor(), blocking, m, interval);
    std::atomic<bool> loop_done = false;
    std::thread runner([&] {
      io.run();
      loop_done = true;
    });
    if (interval < std::chrono::seconds(1)) {
      EXPECT_TRUE(test_support::eventually([&] { return m->snapshot().size() >= 2; }, std::chrono::seconds(5), "two samples"));
    }
    task.reset();
    EXPECT_TRUE(test_support::eventually([&] { return loop_done.load(); }, std::chrono::seconds(5), "the task to end"));
    if (!loop_done) io.stop();
    runner.join();
    blocking.join();
  }
  const auto samples = m->snapshot();
  ASSERT_GE(samples.size(), 2u);
  EXPECT_GT(samples.back().mem_total, 0u);
  EXPECT_GE(samples.back().logical_cpu_count, 1u);
  EXPECT_GT(samples.back().disk_total, 0u);
}

// The owner may outlive the loop its task ran on (a loop torn down first, its resting task
// destroyed with it): ending the owner then touches nothing of the gone loop.
TEST(HostMetrics, AnOwnerThatOutlivesItsLoopEndsSafely) {
  auto m = load_host_metrics({});
  boost::asio::thread_pool blocking(1);
  std::optional<HostSamplerTask> task;
  {
    auto io = std::make_unique<boost::asio::io_context>();
    task = spawn_host_metrics_sampler(io->get_executor(), blocking, m, std::chrono::hours(1));
    // Long enough for the first reading on the pool to come back: the task then rests.
    std::thread runner([&] { io->run_for(std::chrono::milliseconds(1500)); });
    runner.join();
    io.reset();
  }
  task.reset();
  blocking.join();
}

}  // namespace
}  // namespace wendro::daemon::node_admin

namespace wendro::daemon::node_admin {
namespace {

TEST(HostMetrics, SummaryOfTheRing) {
  HostMetrics m;
  EXPECT_FALSE(host_metrics_summary(m));
  add_sample(m, sample(10, 0, 0));
  add_sample(m, sample(30, 50, 100));
  const auto summary = host_metrics_summary(m);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->sample_count, 2u);
  EXPECT_FLOAT_EQ(summary->avg_cpu_pct, 20.0f);
  EXPECT_FLOAT_EQ(summary->avg_mem_pct, 25.0f);
  EXPECT_FLOAT_EQ(summary->current.cpu_pct, 30.0f);
}

// A cluster of this node and peers that answer as `answer` says.
struct FakePeers final : server::PeerForwarder {
  Uuid self = Uuid::v4();
  Result<std::string> answer = fail("peer not linked");
  int asked = 0;
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid&, std::string, std::chrono::seconds) override {
    ++asked;
    co_return answer;
  }
  std::optional<Uuid> local_node() const override { return self; }
};

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

std::size_t samples_in(const std::vector<ServerMessage>& replies, const Uuid& node) {
  EXPECT_EQ(replies.size(), 1u);
  const auto* h = replies.at(0).get<server_message::NodeMetricsHistory>();
  EXPECT_TRUE(h) << to_json(replies.at(0));
  if (!h) return 999;
  EXPECT_EQ(h->node_id, node);
  return h->samples.size();
}

TEST(NodeMetricsHistory, OwnSamplesHereAndThePeersAnswerElsewhere) {
  auto metrics = std::make_shared<HostMetrics>();
  add_sample(*metrics, sample(1, 1, 2));
  add_sample(*metrics, sample(2, 1, 2));
  NodeAdminServices alone;
  alone.host_metrics = metrics;
  const Uuid any = Uuid::v4();
  EXPECT_EQ(samples_in(run(serve_node_metrics_history(alone, any)), any), 2u);  // alone: any id is this node

  auto peers = std::make_shared<FakePeers>();
  NodeAdminServices clustered = alone;
  clustered.cluster = peers;
  EXPECT_EQ(samples_in(run(serve_node_metrics_history(clustered, peers->self)), peers->self), 2u);
  EXPECT_EQ(peers->asked, 0);
  const Uuid other = Uuid::v4();
  EXPECT_EQ(samples_in(run(serve_node_metrics_history(clustered, other)), other), 0u);  // not linked
  peers->answer = std::string("not json");
  EXPECT_EQ(samples_in(run(serve_node_metrics_history(clustered, other)), other), 0u);
  peers->answer = std::string(R"([{"type":"error","message":"busy"}])");
  auto replies = run(serve_node_metrics_history(clustered, other));
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].get<server_message::Error>());
  EXPECT_EQ(peers->asked, 3);
}

}  // namespace
}  // namespace wendro::daemon::node_admin

namespace wendro::daemon::node_admin {
namespace {

TEST(HostStall, TheMemoryPressureTotal) {
  EXPECT_EQ(parse_memory_stall_total("some avg10=0.00 avg60=0.00 avg300=0.00 total=123456\n"
                                     "full avg10=0.00 avg60=0.00 avg300=0.00 total=99\n"),
            123456u);
  EXPECT_FALSE(parse_memory_stall_total("full avg10=0.00 total=5\n"));
  EXPECT_FALSE(parse_memory_stall_total("some avg10=0.00\n"));
  EXPECT_FALSE(memory_pressure_total("/nonexistent/pressure"));
}

TEST(HostStall, LateTicksAndMemoryWaitsOf150msOrMoreCount) {
  TestClock clock;  // outlives the loop, whose end destroys the monitor waiting on it
  boost::asio::io_context io;
  auto watch = std::make_shared<HostStallWatch>();
  const auto& counter = watch->counter();
  auto reader = watch->hold();
  std::optional<std::uint64_t> total = 1'000'000;
  boost::asio::co_spawn(io, host_stall_monitor(watch, clock, [&] { return total; }), boost::asio::detached);
  const auto step = [&](std::chrono::milliseconds d) {
    io.poll();
    clock.advance(d);
    io.poll();
  };
  step(kStallTick + std::chrono::milliseconds(149));  // 149 ms late: too little, and not yet a check
  EXPECT_EQ(counter->load(), 0u);
  step(kStallTick + std::chrono::milliseconds(400));  // late enough: checked at once
  EXPECT_EQ(counter->load(), 400u);
  total = 1'000'000 + 200'000;  // 200 ms of memory waits by the next regular check
  for (std::uint32_t i = 0; i < kTicksPerCheck - 1; ++i) step(kStallTick);
  EXPECT_EQ(counter->load(), 400u) << "read only at the regular check";
  step(kStallTick);
  EXPECT_EQ(counter->load(), 600u);
  io.stop();
}

// With no reader the monitor arms no timer; a reader starts the ticks with the counts afresh,
// and once the last reader is gone the monitor sleeps again after the tick under way.
TEST(HostStall, TheMonitorTicksOnlyWhileTheCountIsRead) {
  TestClock clock;
  boost::asio::io_context io;
  auto watch = std::make_shared<HostStallWatch>();
  std::optional<std::uint64_t> total = 1'000'000;
  int reads = 0;
  auto read_total = [&] {
    ++reads;
    return total;
  };
  boost::asio::co_spawn(io, host_stall_monitor(watch, clock, read_total), boost::asio::detached);
  io.poll();
  EXPECT_EQ(clock.waiters(), 0u);
  total = 1'000'000 + 900'000;  // memory waits while nobody reads the count do not count
  clock.advance(std::chrono::hours(1));
  io.poll();
  EXPECT_EQ(reads, 0);

  auto first = watch->hold();
  auto second = watch->hold();
  io.poll();
  EXPECT_EQ(clock.waiters(), 1u);
  EXPECT_EQ(reads, 1) << "the memory count is taken afresh";
  for (std::uint32_t i = 0; i < kTicksPerCheck; ++i) {
    clock.advance(kStallTick);
    io.poll();
  }
  EXPECT_EQ(watch->counter()->load(), 0u);
  first.reset();
  EXPECT_TRUE(watch->held());
  second.reset();
  EXPECT_FALSE(watch->held());
  clock.advance(kStallTick);
  io.poll();
  EXPECT_EQ(clock.waiters(), 0u) << "asleep again";
  io.stop();
}

}  // namespace
}  // namespace wendro::daemon::node_admin
