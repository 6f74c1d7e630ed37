// Output streams between nodes, on the owner and on the subscriber: live output joined into
// as few messages as possible with markers kept apart, the replay after a sequence number, a
// subscription to a session that is not here, and the owner's reports that end or restart a
// subscriber's streams.

#include <future>
#include <limits>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/sessions/peer_pty_input.hpp"
#include "daemon/cluster_bridge/sessions/serve_output.hpp"
#include "daemon/cluster_bridge/sessions/session_cluster.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/streams.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using session::OutputChunk;

TEST(CoalesceLive, WaitingChunksJoinAndMarkersTravelAlone) {
  const std::string status = "__STATUS__:{\"type\":\"session_killed\"}";
  const std::string resize = "__WENDRO_RESIZE__:100x30";
  const std::string big(kCoalesceLimit + 1, 'x');
  struct Case {
    const char* name;
    OutputChunk first;
    std::vector<OutputChunk> waiting;
    std::uint64_t last_sent;
    std::vector<OutputFrame> want;
  };
  std::vector<OutputChunk> ten;
  for (std::uint64_t s = 2; s <= 10; ++s) ten.push_back({s, std::to_string(s)});
  const std::vector<Case> cases{
      {"ten small chunks: one message, the tenth's number", {1, "1"}, ten, 0, {{10, "12345678910"}}},
      {"a status line ends the run and follows it", {1, "a"}, {{2, "b"}, {3, status}, {4, "c"}}, 0,
       {{2, "ab"}, {3, status}}},
      {"a resize marker first goes alone", {5, resize}, {{6, "d"}}, 0, {{5, resize}}},
      {"replayed chunks are not sent again", {3, "old"}, {}, 4, {}},
      {"a replayed chunk inside a run is dropped", {5, "e"}, {{4, "old"}, {6, "f"}}, 4, {{6, "ef"}}},
      {"seq 0 is never taken for replayed", {0, "z"}, {}, 9, {{0, "z"}}},
      {"an oversized chunk goes alone", {1, big}, {{2, "g"}}, 0, {{1, big}}},
      {"a run stops taking once over the limit", {1, std::string(kCoalesceLimit, 'y')}, {{2, "h"}, {3, "i"}}, 0,
       {{2, std::string(kCoalesceLimit, 'y') + "h"}}},
  };
  for (const auto& c : cases) {
    std::size_t next = 0;
    auto ready = [&]() -> std::optional<OutputChunk> {
      if (next == c.waiting.size()) return std::nullopt;
      return c.waiting[next++];
    };
    EXPECT_EQ(coalesce_live(c.first, ready, c.last_sent), c.want) << c.name;
  }
}

// An SDK back end that is open: the session runs here.
struct OpenBackend : session::AgentBackend {
  void close() override {}
};

class RemoteStreams : public ::testing::Test {
 protected:
  RemoteStreams() {
    cluster::PeerTransportSettings settings{self_, *identity::generate_identity(), Uuid::v4(), NodeMetadata{}};
    node_ = *cluster::ClusterNode::create(io_.get_executor(), std::move(settings));
    services_->node = node_;
    services_->sessions = sessions_;
    services_->executor = io_.get_executor();
    attach_cluster(*sessions_, node_);
  }
  ~RemoteStreams() override {
    for (auto& [id, stream] : loop_.output_streams) stream.stop.stop();
    node_->stop();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }
  std::shared_ptr<session::Session> live_session() {
    session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.mode = SessionMode::Pty;
    state.backend = std::make_shared<OpenBackend>();
    auto live = std::make_shared<session::Session>(std::move(state));
    sessions_->insert_session(live);
    return live;
  }
  // A subscription of this node to a session it serves itself; the bridge starts the stream.
  cluster::ClusterNode::OutputSubscription subscribe(const Uuid& session, std::optional<std::uint64_t> from_seq) {
    auto sub = run(node_->subscribe_remote_output(from_seq, session, self_));
    EXPECT_TRUE(sub);
    auto event = node_->events().try_receive();
    EXPECT_TRUE(event && event->kind == cluster::NodeEventKind::RemoteSubscribeOutput);
    run(handle_node_event(loop_, std::move(*event)));
    return std::move(*sub);
  }
  // Frames read until `want` bytes of text arrived (or the stream ended).
  std::vector<cluster::OutputChunk> read_frames(cluster::OutputReceiver& rx, std::size_t frames) {
    std::vector<cluster::OutputChunk> got;
    while (got.size() < frames) {
      auto r = run(rx.recv());
      if (r.ended) break;
      if (r.chunk) got.push_back(std::move(*r.chunk));
    }
    return got;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::jthread thread_{[this] { io_.run(); }};
  const Uuid self_ = Uuid::v4();
  std::shared_ptr<cluster::ClusterNode> node_;
  std::shared_ptr<SessionManager> sessions_ = std::make_shared<SessionManager>(
      std::make_shared<SessionCredentialIssuer>("t", "n"), Broadcast<json::Value>("events", 64));
  std::shared_ptr<ClusterBridge> services_ = std::make_shared<ClusterBridge>();
  BridgeLoop loop_{.services = services_};
};

TEST_F(RemoteStreams, TheReplayAfterASequenceNumberThenLiveOutputWithoutRepeats) {
  auto s = live_session();
  for (const char* text : {"one", "two", "three"}) session::publish_output_chunk(s->output(), text);
  auto sub = subscribe(s->id(), 1);
  auto replay = read_frames(sub.receiver, 2);
  ASSERT_EQ(replay.size(), 2u);
  // Replayed plain output travels as status lines holding an `output` message.
  EXPECT_EQ(replay[0].seq, 2u);
  EXPECT_TRUE(replay[0].data.starts_with("__STATUS__:")) << replay[0].data;
  EXPECT_NE(replay[0].data.find("two"), std::string::npos);
  EXPECT_EQ(replay[1].seq, 3u);
  session::publish_output_chunk(s->output(), "four");
  auto live = read_frames(sub.receiver, 1);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].seq, 4u);
  EXPECT_EQ(live[0].data, "four") << "live output is sent raw";
}

TEST_F(RemoteStreams, WithoutASequenceNumberOnlyLaterOutputIsStreamed) {
  auto s = live_session();
  session::publish_output_chunk(s->output(), "before");
  auto sub = subscribe(s->id(), std::nullopt);
  session::publish_output_chunk(s->output(), "after");
  auto got = read_frames(sub.receiver, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "after");
  // An unsubscription stops the task: nothing more arrives.
  run(handle_node_event(loop_, cluster::NodeEvent{.kind = cluster::NodeEventKind::UnsubscribeOutput,
                                                  .message = PeerMessage::make(peer_message::UnsubscribeOutput{sub.subscriber_id})}));
  EXPECT_TRUE(loop_.output_streams.empty());
}

// A stream waiting for output does not keep the bridge alive: at a daemon's stop the bridge's
// parts go with the daemon, not when the loop's last waiting tasks are torn down after the
// pools they use.
TEST_F(RemoteStreams, AWaitingStreamLetsTheBridgeGo) {
  auto s = live_session();
  auto sub = subscribe(s->id(), std::nullopt);
  session::publish_output_chunk(s->output(), "first");
  ASSERT_EQ(read_frames(sub.receiver, 1).size(), 1u) << "the stream is live";
  std::weak_ptr<ClusterBridge> bridge = services_;
  services_.reset();
  loop_.services.reset();
  EXPECT_TRUE(test_support::eventually([&] { return bridge.expired(); }, 5s, "the bridge released"));
  // Output after the bridge went ends the stream.
  session::publish_output_chunk(s->output(), "second");
  EXPECT_TRUE(test_support::eventually([&] { return loop_.output_streams.begin()->second.finished->load(); }, 5s,
                                       "the stream ended"));
}

// A stream that falls behind the session loses chunks: the subscriber is told to resync from
// the newest number instead of getting output with a hole.
TEST_F(RemoteStreams, AStreamThatFellBehindAsksForAResyncAndEnds) {
  auto s = live_session();
  auto sub = subscribe(s->id(), std::nullopt);
  session::publish_output_chunk(s->output(), "first");
  ASSERT_EQ(read_frames(sub.receiver, 1).size(), 1u) << "the stream is live";
  // The stream's thread is held while more than the session's broadcast keeps is written.
  std::promise<void> release;
  asio::post(io_, [held = release.get_future().share()] { held.wait(); });
  std::uint64_t newest = 0;
  for (std::size_t i = 0; i < session::kOutputBroadcastCapacity + 50; ++i)
    newest = session::publish_output_chunk(s->output(), "x");
  release.set_value();
  std::optional<cluster::OutputChunk> resync;
  for (int i = 0; i < 2000 && !resync; ++i) {
    auto got = read_frames(sub.receiver, 1);
    ASSERT_EQ(got.size(), 1u);
    if (got[0].data.find("resync_required") != std::string::npos) resync = got[0];
  }
  ASSERT_TRUE(resync);
  EXPECT_EQ(resync->seq, newest);
  EXPECT_TRUE(test_support::eventually([&] { return loop_.output_streams.begin()->second.finished->load(); }, 5s,
                                       "the stream ended"));
}

TEST_F(RemoteStreams, ASessionNotHereEndsThisNodesStreamsOfIt) {
  const Uuid missing = Uuid::v4();
  auto other = live_session();
  auto unrelated = run(node_->subscribe_remote_output(std::nullopt, other->id(), self_));
  ASSERT_TRUE(unrelated);
  (void)node_->events().try_receive();  // not served: it only has to stay registered
  auto first = run(node_->subscribe_remote_output(std::nullopt, missing, self_));
  ASSERT_TRUE(first);
  (void)node_->events().try_receive();
  // The second subscription's stream finds no session: both streams of it end with the frame.
  auto second = subscribe(missing, std::nullopt);
  for (auto* rx : {&first->receiver, &second.receiver}) {
    auto got = read_frames(*rx, 2);
    ASSERT_EQ(got.size(), 1u) << "one frame, then the end";
    EXPECT_EQ(got[0].seq, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(got[0].data.starts_with("__STATUS__:{\"type\":\"session_lost\"")) << got[0].data;
    EXPECT_NE(got[0].data.find(self_.to_string()), std::string::npos) << "names the owner";
  }
  EXPECT_TRUE(node_->has_output_subscription(unrelated->subscriber_id));
  // A report for a session nobody here watches ends nothing.
  end_missing_session_streams(*node_, Uuid::v4(), Uuid::v4());
  EXPECT_TRUE(node_->has_output_subscription(unrelated->subscriber_id));
}

TEST_F(RemoteStreams, AResyncReportReachesOnlyItsSubscriber) {
  auto s = live_session();
  auto sub = run(node_->subscribe_remote_output(std::nullopt, s->id(), self_));
  ASSERT_TRUE(sub);
  (void)node_->events().try_receive();
  deliver_resync_required(*node_, {Uuid::v4(), s->id(), 9});  // no such subscriber: nothing
  deliver_resync_required(*node_, {sub->subscriber_id, s->id(), 42});
  auto got = read_frames(sub->receiver, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 42u);
  EXPECT_TRUE(got[0].data.starts_with("__STATUS__:{\"type\":\"resync_required\"")) << got[0].data;
  EXPECT_NE(got[0].data.find("\"last_seq\":42"), std::string::npos) << got[0].data;
}

// Terminal input from a peer whose session is gone here: the sender learns it. Input refused
// by the claim rule (the sender's copy still showed the old holder) is answered with the claim
// as it stands, once per holder, so that the sender's copy and clients learn of the take-over.
// (The sender is this node, so the answers come back as node events.)
TEST_F(RemoteStreams, PeerInputForAMissingSessionIsReportedAndARefusalGetsTheClaim) {
  auto input = node_->take_pty_input();
  ASSERT_TRUE(input);
  EXPECT_FALSE(node_->take_pty_input()) << "one worker only";
  auto worker = asio::co_spawn(io_, apply_peer_pty_input(input, sessions_, node_), asio::use_future);
  auto s = live_session();
  s->with_state([](session::SessionState& st) {
    st.claim_connection = "new-holder";
    st.info.claim_id = "new-holder";
    st.info.claimed_by = "laptop";
  });
  const Uuid missing = Uuid::v4();
  for (int typed = 0; typed < 3; ++typed) EXPECT_TRUE(run(input->send({s->id(), "ls\n", "old-holder", self_})));
  EXPECT_TRUE(run(input->send({missing, "ls\n", "conn", self_})));
  std::vector<cluster::NodeEvent> events;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        while (auto event = node_->events().try_receive()) events.push_back(std::move(*event));
        return events.size() >= 2;
      },
      5s, "two answers"));
  ASSERT_EQ(events.size(), 2u) << "three refused keystrokes are answered once";
  ASSERT_EQ(events[0].kind, cluster::NodeEventKind::PeerSessionClaimed);
  const auto* claimed = events[0].get<peer_message::PeerSessionClaimed>();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->session_id, s->id());
  EXPECT_EQ(claimed->claim_id, std::optional<std::string>("new-holder"));
  EXPECT_EQ(claimed->claimed_by, std::optional<std::string>("laptop"));
  ASSERT_EQ(events[1].kind, cluster::NodeEventKind::SessionNotFound);
  ASSERT_TRUE(events[1].get<peer_message::SessionNotFound>());
  EXPECT_EQ(events[1].get<peer_message::SessionNotFound>()->session_id, missing);
  input->close_sender();
  EXPECT_EQ(worker.wait_for(5s), std::future_status::ready);
}

// The events that change this node's view of the cluster raise the signal on which every
// client connection sends a fresh cluster status; those that change this node's own
// configuration raise the one on which admin connections send it anew; a session's news
// raises neither.
TEST_F(RemoteStreams, ThePeersChangesRaiseTheClusterViewSignal) {
  auto changes = services_->cluster_changed.subscribe();
  auto configured = services_->cluster_config_changed.subscribe();
  const Uuid peer = Uuid::v4();
  struct Case {
    cluster::NodeEventKind kind;
    bool raises;
    bool configures;
  };
  const Case cases[] = {
      {cluster::NodeEventKind::PeerCommandsChanged, true, false},
      {cluster::NodeEventKind::PeerIdentityMismatch, true, false},
      {cluster::NodeEventKind::PeerDisconnected, true, false},
      {cluster::NodeEventKind::OwnCommandsChanged, false, true},
      {cluster::NodeEventKind::SessionNotFound, false, false},
  };
  auto drained = [](Broadcast<bool>::Receiver& rx) {
    bool raised = false;
    for (auto got = rx.try_recv(); got.message; got = rx.try_recv()) raised = true;
    return raised;
  };
  for (const auto& c : cases) {
    run(handle_node_event(loop_, cluster::NodeEvent{.kind = c.kind, .peer = peer}));
    EXPECT_EQ(drained(changes), c.raises) << cluster::node_event_name(c.kind);
    EXPECT_EQ(drained(configured), c.configures) << cluster::node_event_name(c.kind);
  }
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
