// The six stream requests on a standalone node: what attach, subscribe and their teardowns
// answer and leave registered, and how opening and closing count a connection on a session.

#include "tests/daemon/session_streams/stream_fixture.hpp"

#include "daemon/session/remote_session_io.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_streams::testing {
namespace {

using client_message::Attach;
using client_message::CloseSession;
using client_message::Detach;
using client_message::OpenSession;
using client_message::SubscribeOutput;
using client_message::UnsubscribeOutput;
using Strings = std::vector<std::string>;

class Requests : public StreamTest {
 protected:
  std::optional<ForwarderTask> forwarder(const Uuid& id) {
    std::lock_guard lock(streams_->mutex);
    auto it = streams_->output_tasks.find(id);
    if (it == streams_->output_tasks.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Uuid> attached_session() {
    std::lock_guard lock(streams_->mutex);
    return streams_->attached_session;
  }
  std::uint32_t attached_clients(const session::Session& s) { return s.info().attached_clients; }
};

TEST_F(Requests, AttachAnswersByWhatTheSessionIs) {
  auto live = add_live();
  auto ended = add(SessionMode::Pty);  // a record whose terminal is gone
  const Uuid missing = Uuid::v4();
  struct Case {
    const char* what;
    Uuid id;
    Strings replies;
    bool forwarder;
  };
  const Case cases[] = {
      {"live", live->id(), {"attached"}, true},
      {"live, a second time", live->id(), {"attached"}, true},
      {"held but ended", ended->id(), {"attached", "session_killed"}, true},
      {"unknown here", missing, {"session_lost"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto replies = request(ClientMessage::make(Attach{c.id}));
    EXPECT_EQ(tags(replies), c.replies);
    EXPECT_EQ(forwarder(c.id).has_value(), c.forwarder);
    if (c.forwarder) {
      EXPECT_EQ(attached_session(), c.id);
    }
  }
  EXPECT_EQ(forwarders(), 2u) << "one forwarder per session";
  auto lost = request(ClientMessage::make(Attach{missing}));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(to_json(lost[0]), R"({"type":"session_lost","session_id":")" + missing.to_string() + R"(","node_id":null})");
  EXPECT_EQ(attached_session(), ended->id()) << "a failed attach leaves the attached session";
}

TEST_F(Requests, DetachAndUnsubscribeTearDownOnlyTheirSession) {
  auto a = add_live(), b = add_live();
  request(ClientMessage::make(Attach{b->id()}));
  request(ClientMessage::make(Attach{a->id()}));
  auto task = forwarder(a->id());
  ASSERT_TRUE(task);
  EXPECT_EQ(tags(request(ClientMessage::make(Detach{b->id()}))), Strings{"detached"});
  EXPECT_EQ(attached_session(), a->id()) << "detaching another session leaves the attached one";
  EXPECT_EQ(tags(request(ClientMessage::make(UnsubscribeOutput{a->id()}))), Strings{"detached"});
  EXPECT_EQ(attached_session(), std::nullopt);
  EXPECT_EQ(forwarders(), 0u);
  EXPECT_EQ(*streams_->output_task_count, 0u);
  settle();
  EXPECT_TRUE(task->finished()) << "the torn down forwarder was aborted";
  EXPECT_EQ(tags(request(ClientMessage::make(Detach{Uuid::v4()}))), Strings{"detached"}) << "nothing registered";
}

TEST_F(Requests, SubscribeKeepsALiveForwarderUnlessGivenACursor) {
  auto s = add_live();
  EXPECT_EQ(tags(request(ClientMessage::make(SubscribeOutput{s->id(), std::nullopt}))), Strings{"attached"});
  auto first = forwarder(s->id());
  EXPECT_EQ(tags(request(ClientMessage::make(SubscribeOutput{s->id(), std::nullopt}))), Strings{"attached"});
  EXPECT_EQ(forwarder(s->id())->finished_flag(), first->finished_flag()) << "the same forwarder";

  EXPECT_EQ(tags(request(ClientMessage::make(SubscribeOutput{s->id(), 0}))), Strings{"attached"});
  auto second = forwarder(s->id());
  EXPECT_NE(second->finished_flag(), first->finished_flag());
  settle();
  EXPECT_TRUE(first->finished()) << "a cursor replaces even a live forwarder";
  EXPECT_EQ(forwarders(), 1u);

  // A forwarder that ended by itself is replaced by the next subscription.
  s->output().output.close();
  settle();
  ASSERT_TRUE(second->finished());
  sessions_->remove_session(s->id());
  EXPECT_EQ(tags(request(ClientMessage::make(SubscribeOutput{s->id(), std::nullopt}))), Strings{"session_lost"})
      << "the finished forwarder was pruned, and the session is gone";
  EXPECT_FALSE(forwarder(s->id()));
}

// A stream from now starts at the newest chunk published: a chunk it sheds at once is repaired
// from the ring, where a start at nothing would take the ring's older frames as lost and resync.
TEST_F(Requests, AStreamFromNowRepairsAChunkItShedsAtOnce) {
  auto s = add_live();
  {
    auto& shared = *s->output().ring;
    std::lock_guard lock(shared.mutex);
    shared.ring.max_frames = 4;
  }
  for (int i = 1; i <= 6; ++i) publish(*s, "old");  // the ring keeps 3..6
  EXPECT_EQ(tags(request(ClientMessage::make(SubscribeOutput{s->id(), std::nullopt}))), Strings{"attached"});
  sink_->room = 0;
  publish(*s, "7");  // shed: the fan-in is full
  settle();
  sink_->room.reset();
  publish(*s, "8");
  settle();
  EXPECT_EQ(sink_->seqs(), (std::vector<std::uint64_t>{7, 8}));
  for (const auto& kind : sink_->kinds()) EXPECT_NE(kind, "resync_required");
}

TEST_F(Requests, SubscribingToAnEndedRecordStreamsWithoutReplay) {
  auto s = add(SessionMode::Pty);
  publish(*s, "before");
  EXPECT_EQ(tags(request(ClientMessage::make(SubscribeOutput{s->id(), 0}))), Strings{"attached"});
  EXPECT_TRUE(sink_->outputs.empty()) << "no replay for a record that is not live";
  publish(*s, "after");
  settle();
  ASSERT_EQ(sink_->outputs.size(), 1u);
  EXPECT_EQ(sink_->outputs[0].payload, "after");
}

// A connection that attaches receives the session's output, so it counts among the session's
// clients: once, however often it attaches or also opens it, until the connection ends.
TEST_F(Requests, AnAttachedConnectionCountsOnceUntilItEnds) {
  auto s = add_live();
  auto registry = std::make_shared<StreamRegistry>();
  auto hooks = connection_stream_hooks(registry, sessions_);
  hooks.started("conn-2", "cli");
  auto other = registry->find("conn-2");
  ASSERT_TRUE(other);
  request(ClientMessage::make(Attach{s->id()}));
  request(ClientMessage::make(Attach{s->id()}));
  request(ClientMessage::make(OpenSession{s->id()}));
  EXPECT_EQ(attached_clients(*s), 1u);
  auto ctx = context();
  ctx.streams = other;
  EXPECT_EQ(tags(run(handle_stream_message(ctx, ClientMessage::make(Attach{s->id()}))).value()), Strings{"attached"});
  EXPECT_EQ(attached_clients(*s), 2u);
  hooks.ended("conn-2");
  EXPECT_EQ(attached_clients(*s), 1u) << "the ended connection gave its count back";
  settle();  // its forwarder was aborted with it
}

TEST_F(Requests, OpenAndCloseCountEachConnectionOnce) {
  auto s = add_live();
  auto other = std::make_shared<ConnStreams>("conn-2");
  auto open_on = [&](std::shared_ptr<ConnStreams> streams) {
    auto ctx = context();
    ctx.streams = std::move(streams);
    return tags(open_session(ctx, s->id()));
  };
  EXPECT_EQ(open_on(streams_), Strings{"session_updated"});
  EXPECT_EQ(open_on(streams_), Strings{"session_updated"});
  EXPECT_EQ(attached_clients(*s), 1u);
  open_on(other);
  EXPECT_EQ(attached_clients(*s), 2u);
  auto closed = request(ClientMessage::make(CloseSession{s->id()}));
  ASSERT_EQ(tags(closed), Strings{"session_updated"});
  EXPECT_EQ(closed[0].get<server_message::SessionUpdated>()->session.attached_clients, 1u) << "the reply shows the count";
  request(ClientMessage::make(CloseSession{s->id()}));
  EXPECT_EQ(attached_clients(*s), 1u) << "a connection closes only what it opened";

  const Uuid missing = Uuid::v4();
  auto refused = request(ClientMessage::make(OpenSession{missing}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(to_json(refused[0]), R"({"type":"error","message":"session )" + missing.to_string() + R"( not found"})");
  EXPECT_TRUE(request(ClientMessage::make(CloseSession{missing})).empty()) << "nobody knows the session";
}

TEST_F(Requests, OtherKindsAreAnInternalError) {
  auto got = run(handle_stream_message(context(), ClientMessage::make(client_message::ClaimSession{Uuid::v4()})));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "internal error: entered unreachable code: handle_stream_message called with non-stream message");
}

// A cluster whose state records a session's owner only at the third lookup (the record was
// still on its way), and whose owner refuses the stream, so that a reply shows it was asked.
struct LateOwner : session::SessionCluster, session::RemoteSessionIo {
  Uuid self = Uuid::v4(), owner = Uuid::v4();
  mutable int lookups = 0;
  Uuid local_node_id() const override { return self; }
  std::optional<Known> session_record(const Uuid&) const override {
    if (++lookups < 3) return Known{};
    return Known{.owner = owner};
  }
  void gossip(session::SessionMutation) override {}
  asio::awaitable<Result<std::shared_ptr<session::RemoteOutputStream>>> subscribe_output(Uuid, Uuid asked,
                                                                                       std::optional<std::uint64_t>) override {
    co_return fail("asked " + asked.to_string());
  }
  asio::awaitable<Result<void>> send_pty_input(Uuid, Uuid, std::string, std::string) override { co_return Result<void>{}; }
};

// A session listed here before its owner is recorded is subscribed at the owner once the record
// arrives, not refused as a session of no known node.
TEST_F(Requests, ASubscriptionWaitsBrieflyForTheOwnerOfASessionMadeElsewhere) {
  auto cluster = std::make_shared<LateOwner>();
  sessions_->set_cluster(cluster);
  auto mirror = add(SessionMode::Pty);
  auto replies = request(ClientMessage::make(SubscribeOutput{mirror->id(), std::nullopt}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(to_json(replies[0]), R"({"type":"error","message":"cannot subscribe to session )" + mirror->id().to_string() +
                                     ": asked " + cluster->owner.to_string() + R"("})");
}

}  // namespace
}  // namespace wendro::daemon::session_streams::testing
