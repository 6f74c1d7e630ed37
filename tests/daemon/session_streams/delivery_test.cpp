// What the connection makes of each output item before its writer sees it: in-band markers
// become their messages, a status line that ends the stream ends its forwarder, and output
// the client must not see twice (awaiting a resync, or already given by a history reply) is
// dropped. History replies set those marks.

#include <gtest/gtest.h>

#include "daemon/session_streams/stream_handlers.hpp"
#include "daemon/session_streams/stream_sink.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::daemon::session_streams {
namespace {

using Item = server::WriterItem;

class Delivery : public ::testing::Test {
 protected:
  // What reached the writer since the last call: "output <seq> <payload>" or "text <json>".
  std::vector<std::string> written() {
    std::vector<std::string> out;
    while (auto item = channel_->try_pop()) {
      if (auto* o = std::get_if<Item::SessionOutput>(&item->v)) {
        out.push_back("output " + std::to_string(o->seq) + " " + o->payload);
      } else if (auto* t = std::get_if<Item::SessionText>(&item->v)) {
        out.push_back("text " + t->text);
      }
    }
    return out;
  }
  void deliver(std::uint64_t seq, std::string payload) {
    ASSERT_TRUE(deliver_session_output(out_, *streams_, FanInItem{id_, seq, std::move(payload)}));
  }

  const Uuid id_ = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  std::shared_ptr<server::WriterChannel> channel_ = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out_{channel_};
  std::shared_ptr<ConnStreams> streams_ = std::make_shared<ConnStreams>("conn-1");
};

TEST_F(Delivery, MarkersBecomeTheirMessages) {
  const std::string sid = id_.to_string();
  struct Case {
    std::string payload;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"__WENDRO_RESIZE__:120x40",
       {R"(text {"type":"pty_resize_boundary","session_id":")" + sid + R"(","seq":7,"cols":120,"rows":40,"request_id":null})"}},
      {"__WENDRO_RESIZE__:120x", {}},
      {"__WENDRO_RESIZE__:12", {}},
      {"__WENDRO_RESIZE__", {"output 7 __WENDRO_RESIZE__"}},  // 17 bytes: not a marker
      {R"(__STATUS__:{"type":"session_updated"})", {R"(text {"type":"session_updated"})"}},
      {"plain", {"output 7 plain"}},
  };
  for (const auto& c : cases) {
    deliver(7, c.payload);
    EXPECT_EQ(written(), c.written) << c.payload;
  }
}

// The session ended, or its sender stopped streaming it for a resync (an owner on another node
// does, and the forwarder here would wait on a dead stream, which the client's renewed
// subscription would take for a live one).
TEST_F(Delivery, AStatusLineThatEndsTheStreamEndsItsForwarder) {
  const std::string sid = id_.to_string();
  for (const std::string& status : {R"({"type":"session_killed","session_id":")" + sid + R"("})",
                                   R"({"type":"resync_required","session_id":")" + sid + R"(","last_seq":9})"}) {
    ForwarderTask task;
    {
      std::lock_guard lock(streams_->mutex);
      streams_->insert_output_task(id_, task);
    }
    deliver(3, "__STATUS__:" + status);
    EXPECT_EQ(written(), std::vector<std::string>{"text " + status}) << "the client still hears of it";
    EXPECT_TRUE(task.stop().stopped()) << status;
    EXPECT_TRUE(streams_->output_tasks.empty()) << status;
    EXPECT_EQ(*streams_->output_task_count, 0u);
  }
}

TEST_F(Delivery, OutputTheClientMustNotSeeTwiceIsDropped) {
  {
    std::lock_guard lock(streams_->mutex);
    streams_->awaiting_resync.insert(id_);
  }
  deliver(1, "behind");
  deliver(2, R"(__STATUS__:{"type":"output","seq":2})");
  deliver(3, R"(__STATUS__:{"type":"session_updated"})");
  EXPECT_EQ(written(), std::vector<std::string>{R"(text {"type":"session_updated"})"});

  // The history the client fetched reaches seq 5 and ends the wait.
  StreamRegistry registry;
  registry.open("conn-1");
  auto streams = registry.find("conn-1");
  {
    std::lock_guard lock(streams->mutex);
    streams->awaiting_resync.insert(id_);
  }
  server_message::SessionHistory history{.session_id = id_, .request_id = Uuid::v4(), .last_seq = 5};
  ASSERT_TRUE(send_history_replies(out_, registry, "conn-1", {ServerMessage::make(history)}));
  ASSERT_EQ(written().size(), 1u);
  streams_ = streams;
  for (std::uint64_t seq : {4, 5, 6, 0}) deliver(seq, "s" + std::to_string(seq));
  EXPECT_EQ(written(), (std::vector<std::string>{"output 6 s6", "output 0 s0"}));
}

// Live output waits in the ring while the writer holds half the backlog a session may reach
// there, counted in terminal output only: a history reply queued after a resync (megabytes of
// text) must not hold the live output back until the ring has lost it.
TEST_F(Delivery, LiveOutputIsHeldBackByTheOutputTheWriterHoldsNotByItsTexts) {
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto output = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto limit = std::make_shared<std::atomic<std::uint64_t>>(1u << 20);  // high water: 512 KiB
  out_.watch_writer(queued, limit, output);
  auto sink = connection_sink(out_, streams_);
  struct Case {
    std::uint64_t queued, output;
    QueuePush expected;
  };
  const Case cases[] = {
      {0, 0, QueuePush::accepted},
      {2u << 20, 0, QueuePush::accepted},  // a history reply alone
      {2u << 20, 600u << 10, QueuePush::full},
      {600u << 10, 600u << 10, QueuePush::full},
  };
  std::uint64_t seq = 0;
  for (const auto& c : cases) {
    queued->store(c.queued);
    output->store(c.output);
    EXPECT_EQ(sink->offer_output(FanInItem{id_, ++seq, "x"}), c.expected) << c.queued << " " << c.output;
  }
}

TEST_F(Delivery, AGoneWriterIsAnError) {
  channel_->close();
  auto got = deliver_session_output(out_, *streams_, FanInItem{id_, 1, "x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "ws writer task closed");
}

}  // namespace
}  // namespace wendro::daemon::session_streams
