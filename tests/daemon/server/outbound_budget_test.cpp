// The bound on bytes queued over every connection: past it the longest queues are closed, as
// few as it takes, each once; and the writers of a crowd of slow readers obey it.
#include "daemon/server/ws/outbound/budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/ws/outbound/writer.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(OutboundBudget, TheLongestQueuesAreClosedUntilTheRestFits) {
  auto budget = std::make_shared<OutboundBudget>(100);
  int evicted[3] = {0, 0, 0};
  auto a = budget->join([&] { ++evicted[0]; });
  auto b = budget->join([&] { ++evicted[1]; });
  auto c = budget->join([&] { ++evicted[2]; });
  a->update(30);
  b->update(50);
  c->update(10);
  EXPECT_EQ(budget->total(), 90u);
  b->update(70);  // 110: closing b alone brings it to 40
  EXPECT_EQ(evicted[0] + evicted[2], 0);
  EXPECT_EQ(evicted[1], 1);
  a->update(80);  // 160, of which b's 70 is on its way out
  EXPECT_EQ(evicted[0], 0);
  b->update(90);
  c->update(40);  // what stays (a 80, c 40) is over: a, the longest left, goes
  EXPECT_EQ(evicted[0], 1);
  EXPECT_EQ(evicted[1], 1) << "each connection is told once";
  EXPECT_EQ(evicted[2], 0);
  b.reset();
  a.reset();
  EXPECT_EQ(budget->total(), 40u);
  c->update(0);
  EXPECT_EQ(budget->total(), 0u);
}

// A client that reads nothing until told to: its writes wait until then, or until the
// connection is cut.
class StalledSink final : public FrameSink {
 public:
  explicit StalledSink(asio::any_io_executor ex) : never_(ex, asio::steady_timer::time_point::max()) {}
  asio::awaitable<net::error_code> write(const WsFrame&) override {
    ++writes;
    auto [ec] = co_await never_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (reading) co_return net::error_code{};
    co_return ec ? ec : net::error_code(asio::error::operation_aborted);
  }
  asio::awaitable<void> close(const SinkClose& how) override {
    closed = how;
    never_.cancel();
    co_return;
  }
  void abort() override {
    aborted = true;
    never_.cancel();
  }
  // The client starts reading: the write in flight goes through, and so does every later one.
  void read() {
    reading = true;
    never_.expires_at(asio::steady_timer::time_point::min());
  }
  std::optional<SinkClose> closed;
  bool aborted = false;
  bool reading = false;
  int writes = 0;

 private:
  asio::steady_timer never_;
};

// Writers over stalled sinks, sharing one budget of 1 MiB.
struct StalledCrowd {
  explicit StalledCrowd(std::size_t n, std::chrono::milliseconds grace) {
    for (std::size_t i = 0; i < n; ++i) {
      Client c{std::make_shared<StalledSink>(io.get_executor())};
      ClientWriterInputs in{.sink = c.sink,
                            .items = c.items,
                            .resync = std::make_shared<AsyncQueue<ResyncNotice>>(),
                            .backlog = std::make_shared<std::atomic<std::uint64_t>>(0),
                            .peer = "client " + std::to_string(i),
                            .session_limit = nullptr,
                            .unfiled = nullptr,
                            .budget = budget,
                            .give_up_grace = grace};
      asio::co_spawn(io, run_client_writer(std::move(in)), asio::detached);
      clients.push_back(std::move(c));
    }
  }
  ~StalledCrowd() {
    for (auto& c : clients) c.items->close();
    for (auto& c : clients) c.sink->read();
    io.run_for(200ms);
  }
  // `texts` texts of 100 KB for the client.
  void queue(std::size_t client, int texts) {
    for (int k = 0; k < texts; ++k)
      clients[client].items->try_push(WriterItem{WriterItem::Text{std::string(100'000, 'x')}});
  }
  struct Client {
    std::shared_ptr<StalledSink> sink;
    std::shared_ptr<WriterChannel> items = std::make_shared<WriterChannel>();
  };
  asio::io_context io;
  std::shared_ptr<OutboundBudget> budget = std::make_shared<OutboundBudget>(1u << 20);
  std::vector<Client> clients;
};

TEST(OutboundBudget, TheSlowestOfManyReadersIsClosedWithTheReason) {
  log::Capture logged;
  StalledCrowd crowd(3, 50ms);
  // 500 KB, 300 KB and 400 KB queued: 1.2 MB in all, over the 1 MiB bound; closing the first
  // client alone brings it back under.
  const int texts[] = {5, 3, 4};
  for (std::size_t i = 0; i < 3; ++i) crowd.queue(i, texts[i]);
  crowd.io.run_for(500ms);
  const auto& slowest = *crowd.clients[0].sink;
  ASSERT_TRUE(slowest.closed) << "the longest queue is closed";
  EXPECT_EQ(slowest.closed->code, kTooSlowCloseCode);
  EXPECT_EQ(slowest.closed->reason, "the daemon's queued output is over its limit; this client reads too slowly");
  EXPECT_TRUE(slowest.aborted) << "a client that never reads is cut after the grace";
  EXPECT_FALSE(crowd.clients[1].sink->closed);
  EXPECT_FALSE(crowd.clients[2].sink->closed);
  EXPECT_EQ(crowd.budget->total(), 700'000u);
  EXPECT_NE(logged.text().find(R"(closing the slowest client peer="client 0")"), std::string::npos) << logged.text();
}

TEST(OutboundBudget, AClientThatReadsAgainGetsTheReasonAndNothingQueuedAfterIt) {
  StalledCrowd crowd(2, 60s);
  crowd.queue(0, 9);  // 900 KB and 200 KB: over the 1 MiB bound
  crowd.queue(1, 2);
  crowd.io.run_for(300ms);
  auto& slowest = *crowd.clients[0].sink;
  ASSERT_FALSE(slowest.closed) << "the close waits for the frame in flight";
  EXPECT_EQ(crowd.budget->total(), 200'000u) << "what was queued for it is dropped at once";
  // More for the closed client is not queued; it reads again within the grace.
  crowd.queue(0, 5);
  const int writes = slowest.writes;
  slowest.read();
  crowd.io.run_for(300ms);
  ASSERT_TRUE(slowest.closed);
  EXPECT_EQ(slowest.closed->code, kTooSlowCloseCode);
  EXPECT_FALSE(slowest.aborted) << "a client that takes its close frame is not cut";
  EXPECT_EQ(slowest.writes, writes) << "nothing is written after the frame in flight";
  EXPECT_FALSE(crowd.clients[1].sink->closed);
}

}  // namespace
}  // namespace wendro::daemon::server
