// Resuming a local session's output from a sequence number: the ring's replay (capped for
// terminals, whole for agent sessions, filtered), `resync_required` for a gap the ring cannot
// or should not fill, the floor that lets the resume after a refused one through, and the live
// output that follows the replay without a chunk twice.

#include "tests/daemon/session_streams/stream_fixture.hpp"

#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_streams::testing {
namespace {

class Resume : public StreamTest {
 protected:
  Result<void> resume(const Uuid& id, std::optional<std::uint64_t> from) {
    return run(resume_or_attach_local(context(), id, from));
  }
  std::uint64_t resync_seq() const {
    for (const auto& m : sink_->messages)
      if (auto* r = m.get<server_message::ResyncRequired>()) return r->last_seq;
    return 0;
  }
};

TEST_F(Resume, TerminalGapsAreReplayedUpToTheBudget) {
  struct Case {
    const char* what;
    std::vector<std::size_t> chunk_sizes;  // published before the resume, seqs 1..n
    std::uint64_t from;
    bool resync;
    std::size_t replayed;
  };
  const Case cases[] = {
      {"nothing after the cursor", {10, 10}, 2, false, 0},
      {"exactly the budget", {32768, 32768}, 0, false, 2},
      {"one byte over the budget", {32768, 32769}, 0, true, 0},
      {"from inside the ring", {10, 10, 10}, 1, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink_ = std::make_shared<RecordingSink>();
    auto s = add(SessionMode::Pty);
    for (auto n : c.chunk_sizes) publish(*s, std::string(n, 'a'));
    ASSERT_TRUE(resume(s->id(), c.from));
    EXPECT_EQ(sink_->outputs.size(), c.replayed);
    EXPECT_EQ(!sink_->messages.empty(), c.resync);
    EXPECT_EQ(forwarders() > 0, !c.resync) << "a resync leaves no forwarder";
    std::lock_guard lock(streams_->mutex);
    streams_->abort_output_task(s->id());
  }
}

TEST_F(Resume, AResumeOlderThanTheRingIsToldToResync) {
  auto s = add(SessionMode::Pty);
  {
    auto& shared = *s->output().ring;
    std::lock_guard lock(shared.mutex);
    shared.ring.max_frames = 2;
  }
  for (int i = 0; i < 4; ++i) publish(*s, "x");  // the ring keeps 3 and 4
  ASSERT_TRUE(resume(s->id(), 1));
  EXPECT_EQ(tags(sink_->messages), std::vector<std::string>{"resync_required"});
  EXPECT_EQ(resync_seq(), 4u);
  EXPECT_TRUE(sink_->outputs.empty());
  EXPECT_EQ(forwarders(), 0u);
  // Resuming from right before the oldest chunk replays it.
  ASSERT_TRUE(resume(s->id(), 2));
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{3, 4}));
}

TEST_F(Resume, TheResumeAfterARefusedOneIsReplayedInFull) {
  auto s = add(SessionMode::Pty);
  publish(*s, std::string(65537, 'a'));
  ASSERT_TRUE(resume(s->id(), 0));
  ASSERT_EQ(resync_seq(), 1u);
  // The client fetched its history up to 1; meanwhile more than the budget came.
  publish(*s, std::string(40000, 'b'));
  publish(*s, std::string(40000, 'c'));
  ASSERT_TRUE(resume(s->id(), 1));
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{2, 3}));
  // The floor is used once: the next large gap is refused again.
  sink_->messages.clear();
  ASSERT_TRUE(resume(s->id(), 1));
  EXPECT_EQ(tags(sink_->messages), std::vector<std::string>{"resync_required"});
}

TEST_F(Resume, AgentSessionsAreReplayedWhole) {
  auto s = add_live();
  for (int i = 0; i < 40; ++i) publish(*s, std::string(100000, 'j'));
  ASSERT_TRUE(resume(s->id(), 0));
  EXPECT_EQ(sink_->outputs.size(), 40u);
  EXPECT_TRUE(sink_->messages.empty());
}

TEST_F(Resume, ReplayedTerminalQueriesAreRemovedButLiveOutputIsNot) {
  auto s = add(SessionMode::Pty);
  publish(*s, "a\x1b[6nb");
  ASSERT_TRUE(resume(s->id(), 0));
  ASSERT_EQ(sink_->outputs.size(), 1u);
  EXPECT_EQ(sink_->outputs[0].payload, "ab");
  publish(*s, "c\x1b[6nd");
  settle();
  ASSERT_EQ(sink_->outputs.size(), 2u);
  EXPECT_EQ(sink_->outputs[1].payload, "c\x1b[6nd");
}

TEST_F(Resume, LiveOutputFollowsTheReplayWithoutRepeats) {
  auto s = add_live();
  publish(*s, "one");
  publish(*s, "two");
  ASSERT_TRUE(resume(s->id(), 1));
  publish(*s, "three");
  settle();
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(Resume, AMissingSessionIsAnError) {
  auto got = resume(Uuid::v4(), 0);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().to_string().ends_with("not found")) << got.error().to_string();
  EXPECT_EQ(forwarders(), 0u);
}

}  // namespace
}  // namespace wendro::daemon::session_streams::testing
