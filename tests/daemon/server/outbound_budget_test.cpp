// The bound on bytes queued over every connection: past it the longest queues are closed, as
// few as it takes, each once; and the writers of a crowd of slow readers obey it.
#include "daemon/server/ws/outbound_budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/ws/client_writer.hpp"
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

// A client that reads nothing: its writes never complete until it is closed.
class StalledSink final : public FrameSink {
 public:
  explicit StalledSink(asio::any_io_executor ex) : never_(ex, asio::steady_timer::time_point::max()) {}
  asio::awaitable<net::error_code> write(const WsFrame&) override {
    auto [ec] = co_await never_.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return ec ? ec : net::error_code(asio::error::operation_aborted);
  }
  asio::awaitable<void> close() override {
    closed = true;
    never_.cancel();
    co_return;
  }
  void abort() override { never_.cancel(); }
  bool closed = false;

 private:
  asio::steady_timer never_;
};

TEST(OutboundBudget, TheSlowestOfManyReadersIsClosedWithTheReason) {
  log::Capture logged;
  asio::io_context io;
  auto budget = std::make_shared<OutboundBudget>(1u << 20);
  struct Client {
    std::shared_ptr<StalledSink> sink;
    std::shared_ptr<WriterChannel> items = std::make_shared<WriterChannel>();
  };
  std::vector<Client> clients;
  for (int i = 0; i < 3; ++i) {
    Client c{std::make_shared<StalledSink>(io.get_executor())};
    ClientWriterInputs in{.sink = c.sink,
                          .items = c.items,
                          .resync = std::make_shared<AsyncQueue<ResyncNotice>>(),
                          .backlog = std::make_shared<std::atomic<std::uint64_t>>(0),
                          .peer = "client " + std::to_string(i),
                          .session_limit = nullptr,
                          .unfiled = nullptr,
                          .budget = budget};
    asio::co_spawn(io, run_client_writer(std::move(in)), asio::detached);
    clients.push_back(std::move(c));
  }
  // 500 KB, 300 KB and 400 KB queued: 1.2 MB in all, over the 1 MiB bound; closing the first
  // client alone brings it back under.
  const int texts[] = {5, 3, 4};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < texts[i]; ++k) clients[i].items->try_push(WriterItem{WriterItem::Text{std::string(100'000, 'x')}});
  io.run_for(500ms);
  EXPECT_TRUE(clients[0].sink->closed) << "the longest queue is closed";
  EXPECT_FALSE(clients[1].sink->closed);
  EXPECT_FALSE(clients[2].sink->closed);
  EXPECT_EQ(budget->total(), 700'000u);
  EXPECT_NE(logged.text().find(R"(closing the slowest client peer="client 0")"), std::string::npos) << logged.text();
  for (auto& c : clients) c.items->close();
  io.run_for(200ms);
}

}  // namespace
}  // namespace wendro::daemon::server
