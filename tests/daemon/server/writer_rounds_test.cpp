// The writer holds the small frames it finds queued together and sends them in one round:
// a new connection's first frames cost one write, a large frame goes on its own, and the
// close frame is never held behind a round.
#include "daemon/server/ws/outbound/writer.hpp"

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Records what the writer does to its socket, one entry a step: "hold", each frame ("ping", a
// text's own text, "<N bytes>" for a large one), "send" for a round sent, "close".
class RecordingSink final : public FrameSink {
 public:
  asio::awaitable<net::error_code> write(const WsFrame& frame) override {
    if (frame.type == WsFrame::Type::ping) steps.push_back("ping");
    else if (frame.data.size() > 100) steps.push_back("<" + std::to_string(frame.data.size()) + " bytes>");
    else steps.push_back(frame.data);
    co_return net::error_code{};
  }
  asio::awaitable<void> close(const SinkClose&) override {
    steps.push_back("close");
    co_return;
  }
  void abort() override {}
  void hold() override {
    steps.push_back("hold");
    held = true;
  }
  asio::awaitable<net::error_code> send_held() override {
    steps.push_back("send");
    held = false;
    co_return net::error_code{};
  }
  bool holding() const override { return held; }
  // A transport that takes frames at once answers with `now` in turn (none once they are used
  // up): "at once <text>" for a frame out whole, "part <text>" for one out in part, whose rest is
  // "rest" (a wait of a turn).
  Now try_write_now(const WsFrame& frame) override {
    if (next_now >= now.size()) return Now::none;
    const Now n = now[next_now++];
    if (n == Now::all) steps.push_back("at once " + frame.data);
    if (n == Now::part) steps.push_back("part " + frame.data);
    return n;
  }
  asio::awaitable<net::error_code> write_rest() override {
    if (during_rest) std::exchange(during_rest, {})();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    steps.push_back("rest");
    co_return net::error_code{};
  }
  std::vector<std::string> steps;
  bool held = false;  // what is written stays in the transport until "send"
  std::vector<Now> now;
  std::size_t next_now = 0;
  std::function<void()> during_rest;  // run as a rest starts
};

// The writer over the texts queued before it starts, run until the channel's end closes it.
std::vector<std::string> written(const std::vector<std::string>& texts) {
  asio::io_context io;
  auto sink = std::make_shared<RecordingSink>();
  auto items = std::make_shared<WriterChannel>();
  for (const auto& t : texts) items->try_push(WriterItem{WriterItem::Text{t}});
  items->close();
  ClientWriterInputs in{.sink = sink,
                        .items = items,
                        .resync = std::make_shared<AsyncQueue<ResyncNotice>>(),
                        .backlog = std::make_shared<std::atomic<std::uint64_t>>(0),
                        .peer = "client"};
  asio::co_spawn(io, run_client_writer(std::move(in)), asio::detached);
  io.run_for(2s);
  return sink->steps;
}

TEST(WriterRounds, FramesQueuedTogetherGoInOneRoundAndTheCloseAfterIt) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"nothing but the probe", {}, {"hold", "ping", "send", "close"}},
      {"the first pushes behind the probe", {"a", "b", "c"}, {"hold", "ping", "a", "b", "c", "send", "close"}},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.texts), c.steps) << c.name;
}

TEST(WriterRounds, ARoundHoldsAtMost64KiB) {
  // A long text goes as chunk frames: they fill rounds up to the bound, then a new one starts.
  auto steps = written({std::string(200'000, 'x'), "end"});
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.back(), "close");
  EXPECT_EQ(steps[steps.size() - 2], "send") << "the last round is sent before the close";
  std::size_t round = 0, rounds = 0;
  bool holding = false;
  for (const auto& step : steps) {
    if (step == "hold") {
      holding = true;
      round = 0;
    } else if (step == "send") {
      holding = false;
      ++rounds;
    } else if (step != "close") {
      EXPECT_TRUE(holding) << step << " written outside a round";
      round += step.starts_with("<") ? std::stoul(step.substr(1)) : step.size();
      EXPECT_LE(round, 64u * 1024);
    }
  }
  EXPECT_GE(rounds, 4u) << "200 KB take at least four rounds";
}

// A message queued once the writer is idle: it goes out on its own, unless the transport
// already holds what was written before it (then the round is sent, or it would stay there)
// or it brings the window to its acknowledgement request (which goes in the same round).
TEST(WriterRounds, AMessageQueuedAloneGoesStraightOutUnlessTheTransportHolds) {
  struct Case {
    const char* name;
    bool transport_holds;
    std::string text;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"an idle writer", false, "reply", {"hold", "ping", "send", "reply", "close"}},
      {"a transport still holding", true, "reply", {"hold", "ping", "send", "hold", "reply", "send", "close"}},
      {"a reply the window asks an acknowledgement after", false, std::string(9000, 'r'),
       {"hold", "ping", "send", "hold", "<9000 bytes>", "ping", "send", "close"}},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto sink = std::make_shared<RecordingSink>();
    auto items = std::make_shared<WriterChannel>();
    ClientWriterInputs in{.sink = sink,
                          .items = items,
                          .resync = std::make_shared<AsyncQueue<ResyncNotice>>(),
                          .backlog = std::make_shared<std::atomic<std::uint64_t>>(0),
                          .peer = "client"};
    asio::co_spawn(io, run_client_writer(std::move(in)), asio::detached);
    io.run_for(100ms);  // the first round is out; the writer waits
    sink->held = c.transport_holds;
    items->try_push(WriterItem{WriterItem::Text{c.text}});
    items->close();
    io.restart();
    io.run_for(2s);
    EXPECT_EQ(sink->steps, c.steps) << c.name;
  }
}

// A frame not held is offered to the transport to take at once first: taken whole, it is done;
// taken in part, its rest is awaited before the next frame (one queued meanwhile waits for it);
// not taken, it is written as ever. Held frames are never offered.
TEST(WriterRounds, AFrameNotHeldIsTakenAtOnceWhereTheTransportCan) {
  using Now = FrameSink::Now;
  struct Case {
    const char* name;
    std::vector<Now> now;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"taken whole", {Now::all, Now::all}, {"hold", "ping", "send", "at once one", "at once two", "close"}},
      {"taken in part", {Now::part, Now::all}, {"hold", "ping", "send", "part one", "rest", "at once two", "close"}},
      {"not taken", {Now::none, Now::none}, {"hold", "ping", "send", "one", "two", "close"}},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto sink = std::make_shared<RecordingSink>();
    sink->now = c.now;
    auto items = std::make_shared<WriterChannel>();
    ClientWriterInputs in{.sink = sink,
                          .items = items,
                          .resync = std::make_shared<AsyncQueue<ResyncNotice>>(),
                          .backlog = std::make_shared<std::atomic<std::uint64_t>>(0),
                          .peer = "client"};
    asio::co_spawn(io, run_client_writer(std::move(in)), asio::detached);
    io.run_for(100ms);  // the first round (held, never offered) is out; the writer waits
    bool two_queued = false;
    auto queue_two = [&] {
      if (std::exchange(two_queued, true)) return;
      items->try_push(WriterItem{WriterItem::Text{"two"}});
      items->close();
    };
    sink->during_rest = queue_two;
    items->try_push(WriterItem{WriterItem::Text{"one"}});
    io.restart();
    io.run_for(100ms);
    queue_two();
    io.restart();
    io.run_for(2s);
    EXPECT_EQ(sink->steps, c.steps) << c.name;
  }
}

}  // namespace
}  // namespace wendro::daemon::server
