// The output forwarder of one session on one connection: a full fan-in sheds and marks a gap,
// the next chunk repairs it from the ring (also when the fan-in fills again midway), a gap the
// ring no longer holds ends in one `resync_required`, and a broadcast that outran the
// forwarder is repaired the same way, and a gap left open when output pauses is repaired on its
// own. Every chunk arrives once, in order.

#include "tests/daemon/session_streams/stream_fixture.hpp"

#include <numeric>

#include "daemon/session/access.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::session_streams::testing {
namespace {

std::vector<std::uint64_t> one_to(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

class Forwarder : public StreamTest {
 protected:
  // A forwarder for the session from now on.
  ForwarderTask start(const session::Session& s) {
    auto rx = session::subscribe_session_output(*sessions_, s.id());
    EXPECT_TRUE(rx);
    std::lock_guard lock(streams_->mutex);
    spawn_output_task(io_.get_executor(), *streams_,
                      ForwarderStart{.session_id = s.id(), .receiver = *rx, .sink = sink_, .sessions = sessions_,
                                     .client_label = "test (conn-1)", .now = [this] { return now_; }});
    return streams_->output_tasks.at(s.id());
  }
  void send(const session::Session& s, std::string text) {
    publish(s, std::move(text));
    settle();
  }
};

TEST_F(Forwarder, AShedChunkIsRepairedFromTheRingOnTheNextOne) {
  auto s = add_live();
  start(*s);
  sink_->room = 1;
  send(*s, "1");
  send(*s, "2");  // shed: the fan-in is full
  send(*s, "3");  // the repair finds it still full
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(tags(sink_->messages), std::vector<std::string>{"client_notice"}) << "one notice per 15 seconds";
  EXPECT_EQ(sink_->messages[0].get<server_message::ClientNotice>()->notice.detail,
            "Wendro briefly skipped live output to keep this connection responsive; it will replay the missed lines.");

  sink_->room = 1;
  send(*s, "4");  // the repair hands over 2, then the fan-in is full again; 4 waits in the ring
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{1, 2}));
  sink_->room.reset();
  send(*s, "5");
  EXPECT_EQ(sink_->seqs(), one_to(5));
  send(*s, "6");
  EXPECT_EQ(sink_->seqs(), one_to(6));
}

// The last output before a pause must not wait for more output: an open gap is tried again
// on its own, in ring-sized batches, as soon as the fan-in has room.
TEST_F(Forwarder, AGapIsRepairedWithoutNewOutputOnceThereIsRoom) {
  auto s = add_live();
  start(*s);
  sink_->room = 1;
  send(*s, "1");
  const std::string big(kRepairBatchBytes / 2, 'x');
  for (int i = 0; i < 5; ++i) send(*s, big);  // shed: the fan-in is full
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{1}));
  sink_->room.reset();
  for (int turn = 0; turn < 100 && sink_->outputs.size() < 6; ++turn) {
    io_.restart();
    io_.run_for(5ms);
  }
  EXPECT_EQ(sink_->seqs(), one_to(6));
}

TEST_F(Forwarder, AGapTheRingNoLongerHoldsEndsInOneResync) {
  auto s = add_live();
  {
    auto& shared = *s->output().ring;
    std::lock_guard lock(shared.mutex);
    shared.ring.max_frames = 2;
  }
  log::Capture log;
  auto task = start(*s);
  sink_->room = 1;
  send(*s, "1");
  send(*s, "2");  // shed
  // Each repair finds the fan-in full. The ring keeps what the client has not taken up to four
  // of its budgets (8 frames): chunk 2 is still there after chunk 9.
  for (int i = 3; i <= 9; ++i) send(*s, std::to_string(i));
  EXPECT_EQ(tags(sink_->messages), (std::vector<std::string>{"client_notice"}));
  send(*s, "10");  // past four budgets the ring keeps 9 and 10: chunk 2 is gone
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(tags(sink_->messages), (std::vector<std::string>{"client_notice", "resync_required"}));
  EXPECT_EQ(sink_->messages[1].get<server_message::ResyncRequired>()->last_seq, 10u);
  // The loss is said once, naming the client and how far behind it was.
  const std::string said = log.text();
  EXPECT_NE(said.find("client fell behind the session's output; sending it a resync"), std::string::npos) << said;
  EXPECT_NE(said.find("client=\"test (conn-1)\" last_sent_seq=1 newest_seq=10"), std::string::npos) << said;
  EXPECT_TRUE(task.finished());
  sink_->room.reset();
  send(*s, "5");
  EXPECT_EQ(sink_->outputs.size(), 1u) << "nothing is forwarded after the resync";
}

TEST_F(Forwarder, ABroadcastThatOutranTheForwarderIsRepairedFromTheRing) {
  auto s = add_live();
  start(*s);
  const std::uint64_t n = session::kOutputBroadcastCapacity + 76;
  for (std::uint64_t i = 0; i < n; ++i) publish(*s, "x");  // the loop does not run meanwhile
  settle();
  EXPECT_EQ(sink_->seqs(), one_to(n));
  ASSERT_FALSE(sink_->messages.empty());
  EXPECT_EQ(sink_->messages[0].get<server_message::ClientNotice>()->notice.detail,
            "Wendro skipped 76 buffered output chunks while catching up.");
}

TEST_F(Forwarder, EndsWithTheSessionsOutputOrWhenAborted) {
  auto closed_session = add_live();
  auto ends = start(*closed_session);
  closed_session->output().output.close();
  settle();
  EXPECT_TRUE(ends.finished());

  auto s = add_live();
  auto aborted = start(*s);
  aborted.abort();
  send(*s, "late");
  EXPECT_TRUE(aborted.finished());
  EXPECT_TRUE(sink_->outputs.empty());
}

TEST(ReplaySender, StopsAtTheFirstRefusal) {
  const Uuid id = Uuid::v4();
  auto batch = [] {
    std::vector<session::OutputChunk> b;
    for (std::uint64_t i = 1; i <= 5; ++i) b.push_back({i, "c"});
    return b;
  };
  RecordingSink sink;
  EXPECT_EQ(send_replay_frames(sink, id, 9, {}).last_seq, 9u);
  sink.room = 2;
  auto some = send_replay_frames(sink, id, 0, batch());
  EXPECT_EQ(some.status, ReplaySent::Status::full);
  EXPECT_EQ(some.last_seq, 2u);
  sink.closed = true;
  auto none = send_replay_frames(sink, id, 7, batch());
  EXPECT_EQ(none.status, ReplaySent::Status::closed);
  EXPECT_EQ(none.last_seq, 7u);
}

}  // namespace
}  // namespace wendro::daemon::session_streams::testing
