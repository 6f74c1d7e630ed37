// What the connection's loop hands over on the writer's thread skips the channel when the
// channel is empty, and is then on its way to the socket before the call returns; nothing is
// reordered against what waits in the channel or comes from another thread, and nothing gets
// past a writer that has stopped.
#include "daemon/server/ws/outbound/writer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// The texts the writer wrote, in order (its probe ping left out), and whether it closed.
class TextSink final : public FrameSink {
 public:
  asio::awaitable<net::error_code> write(const WsFrame& frame) override {
    if (frame.type == WsFrame::Type::text) texts.push_back(frame.data);
    co_return net::error_code{};
  }
  asio::awaitable<void> close(const SinkClose&) override {
    closed = true;
    co_return;
  }
  void abort() override {}
  std::vector<std::string> texts;
  bool closed = false;
};

class WriterDoorTest : public ::testing::Test {
 protected:
  WriterDoorTest() {
    asio::co_spawn(io_,
                   run_client_writer({.sink = sink_,
                                      .items = items_,
                                      .resync = std::make_shared<AsyncQueue<ResyncNotice>>(),
                                      .backlog = std::make_shared<std::atomic<std::uint64_t>>(0),
                                      .peer = "client",
                                      .door = door_}),
                   asio::detached);
    settle();  // the probe is out; the writer waits
  }
  void settle() {
    io_.restart();
    io_.run_for(50ms);
  }
  // Runs `f` on the writer's thread.
  template <class F>
  void on_loop(F f) {
    asio::post(io_, std::move(f));
    settle();
  }

  asio::io_context io_;
  std::shared_ptr<TextSink> sink_ = std::make_shared<TextSink>();
  std::shared_ptr<WriterChannel> items_ = std::make_shared<WriterChannel>();
  std::shared_ptr<WriterDoor> door_ = std::make_shared<WriterDoor>(io_.get_executor());
  std::optional<ClientOutbound> out_{std::in_place, items_, door_};
};

TEST_F(WriterDoorTest, AReplyOnTheLoopIsWrittenBeforeTheCallReturns) {
  std::vector<std::string> seen;
  on_loop([&] {
    ASSERT_TRUE(out_->queue_text("reply"));
    seen = sink_->texts;
  });
  EXPECT_EQ(seen, std::vector<std::string>{"reply"});
  EXPECT_EQ(door_->filed(), 1u);
}

TEST_F(WriterDoorTest, TextsKeepTheirOrderWhateverWayTheyTake) {
  on_loop([&] {
    // Two waiting in the channel (pushed by another task), then the loop's own: behind them.
    items_->try_push(WriterItem{WriterItem::Text{"1"}});
    items_->try_push(WriterItem{WriterItem::Text{"2"}});
    ASSERT_TRUE(out_->queue_text("3"));
  });
  EXPECT_EQ(door_->filed(), 0u) << "the channel held texts: the loop's waited behind them";
  on_loop([&] { ASSERT_TRUE(out_->queue_text("4")); });
  // Another thread's always go through the channel.
  std::thread([&] { ASSERT_TRUE(out_->queue_text("5")); }).join();
  settle();
  on_loop([&] { ASSERT_TRUE(out_->queue_text("6")); });
  EXPECT_EQ(sink_->texts, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(door_->filed(), 2u);
}

TEST_F(WriterDoorTest, NothingGetsPastAStoppedWriter) {
  // The last handle gone: the writer closes. A handle made on the same channel and door after
  // that is refused on the loop as off it.
  out_.reset();
  settle();
  ASSERT_TRUE(sink_->closed);
  ClientOutbound late(items_, door_);
  on_loop([&] {
    auto sent = late.queue_text("late");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), kWriterClosed);
  });
  EXPECT_TRUE(sink_->texts.empty());
  EXPECT_EQ(door_->filed(), 0u);
}

// The door opens only on the writer's own thread, for each kind of executor a connection runs
// on: a loop's own, or a strand over one.
TEST(WriterDoor, OpensOnlyOnTheWritersOwnExecutor) {
  struct Recorder final : DirectFiling {
    void file(WriterItem) override { ++filed; }
    int filed = 0;
  };
  asio::io_context io;
  const asio::any_io_executor loop = io.get_executor();
  struct Case {
    const char* name;
    asio::any_io_executor writer;  // what the door is for
    asio::any_io_executor caller;  // where the item is handed over
    bool opens;
  };
  const auto strand = asio::make_strand(io);
  const auto any_strand = asio::make_strand(loop);
  const Case cases[] = {
      {"the loop itself", loop, loop, true},
      {"inside a strand", strand, strand, true},
      {"inside a strand over a type-erased loop", any_strand, any_strand, true},
      {"the loop, outside the writer's strand", strand, loop, false},
  };
  for (const auto& c : cases) {
    auto filing = std::make_shared<Recorder>();
    WriterDoor door(c.writer);
    door.open(filing);
    WriterChannel channel;
    bool took = false;
    asio::post(c.caller, [&] {
      WriterItem item{WriterItem::Text{"x"}};
      took = door.try_file(item, channel);
    });
    io.restart();
    io.run();
    EXPECT_EQ(took, c.opens) << c.name;
    EXPECT_EQ(filing->filed, c.opens ? 1 : 0) << c.name;
    // Off every loop thread it never opens.
    WriterItem item{WriterItem::Text{"y"}};
    EXPECT_FALSE(door.try_file(item, channel)) << c.name;
  }
}

}  // namespace
}  // namespace wendro::daemon::server
