// The session list across nodes: mirrors of sessions other nodes own, ghosts of this node's
// own, removals that a session still running here refuses, phantom pruning by the owner's
// announcements, and the order in which this node's own changes reach the state.

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/session_lookup.hpp"
#include "daemon/cluster_bridge/sessions/session_cluster.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "daemon/cluster_bridge/sessions/across_nodes.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An SDK back end that is open: the session runs here.
struct OpenBackend : session::AgentBackend {
  void close() override {}
};

class SessionsAcrossNodes : public ::testing::Test {
 protected:
  SessionsAcrossNodes() {
    cluster::PeerTransportSettings settings{self_, *identity::generate_identity(), Uuid::v4(), NodeMetadata{}};
    node_ = *cluster::ClusterNode::create(io_.get_executor(), std::move(settings));
    services_->node = node_;
    services_->sessions = sessions_;
    services_->executor = io_.get_executor();
    attach_cluster(*sessions_, node_);
  }
  ~SessionsAcrossNodes() override {
    node_->stop();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }
  SessionSnapshot snapshot(const Uuid& id, std::optional<Uuid> owner, std::vector<std::string> history = {}) {
    SessionSnapshot s;
    s.info.id = id;
    s.info.mode = SessionMode::Pty;
    s.info.name = "shared";
    s.output_history = std::move(history);
    s.node_id = owner;
    s.generation = 7;
    return s;
  }
  // Whether the state records the session (a removal leaves none).
  bool state_has(const Uuid& id) { return cluster::session_owner(node_->state(), id).known; }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::jthread thread_{[this] { io_.run(); }};
  const Uuid self_ = Uuid::v4(), peer_ = Uuid::v4();
  std::shared_ptr<cluster::ClusterNode> node_;
  std::shared_ptr<SessionManager> sessions_ = std::make_shared<SessionManager>(
      std::make_shared<SessionCredentialIssuer>("t", "n"), Broadcast<json::Value>("events", 64));
  std::shared_ptr<ClusterBridge> services_ = std::make_shared<ClusterBridge>();
};

TEST_F(SessionsAcrossNodes, AnotherNodesSessionBecomesAMirrorAndFollowsItsRecord) {
  auto told = services_->session_created.subscribe();
  const Uuid id = Uuid::v4();
  run(apply_session_snapshot(*services_, snapshot(id, peer_, {"one"})));
  auto mirror = sessions_->find_session(id);
  ASSERT_TRUE(mirror);
  mirror->with_state([](const session::SessionState& st) {
    EXPECT_FALSE(st.local);
    EXPECT_EQ(st.output_history, std::vector<std::string>{"one"});
    EXPECT_EQ(st.size.cols, 80);
    EXPECT_EQ(st.size.rows, 24);
  });
  auto first = told.try_recv();
  ASSERT_EQ(first.kind, decltype(first)::Kind::message);
  EXPECT_EQ(first.message->id, id);
  // Listed like any session; an update replaces the record and the retained output.
  EXPECT_EQ(sessions_->list_session_infos().size(), 1u);
  auto update = snapshot(id, peer_, {"one", "two"});
  update.info.name = "renamed";
  run(apply_session_snapshot(*services_, update));
  EXPECT_EQ(sessions_->find_session(id), mirror) << "the same entry";
  EXPECT_EQ(mirror->info().name, "renamed");
  mirror->with_state([](const session::SessionState& st) { EXPECT_EQ(st.output_history.size(), 2u); });
  // The replicated removal drops it; an unknown id is nothing.
  EXPECT_EQ(remove_replicated_session(*sessions_, Uuid::v4()), MirrorRemoval::absent);
  apply_session_removed(*services_, id);
  EXPECT_FALSE(sessions_->find_session(id));
}

TEST_F(SessionsAcrossNodes, ARecordOfThisNodesOwnMissingSessionIsAGhostRemovedEverywhere) {
  auto killed = services_->session_killed.subscribe();
  const Uuid id = Uuid::v4();
  run(apply_session_snapshot(*services_, snapshot(id, self_)));
  EXPECT_FALSE(sessions_->find_session(id));
  auto told = killed.try_recv();
  ASSERT_EQ(told.kind, decltype(told)::Kind::message);
  EXPECT_EQ(*told.message, id);
  bool marked = false;
  node_->state().read([&](const cluster::StateRecords& r) { marked = r.removed_sessions.contains(id.to_string()); });
  EXPECT_TRUE(marked) << "the removal is this node's own change, gossiped";
  // Without a cluster handle there is no ghost test, and a record without an owner is never one.
  sessions_->set_cluster(nullptr);
  run(apply_session_snapshot(*services_, snapshot(id, self_)));
  EXPECT_TRUE(sessions_->find_session(id));
  attach_cluster(*sessions_, node_);
  const Uuid unowned = Uuid::v4();
  run(apply_session_snapshot(*services_, snapshot(unowned, std::nullopt)));
  EXPECT_TRUE(sessions_->find_session(unowned));
}

TEST_F(SessionsAcrossNodes, ASessionRunningHereKeepsItsOutputAndRefusesRemoval) {
  session::SessionState state;
  state.info.id = Uuid::v4();
  state.info.mode = SessionMode::Sdk;
  state.backend = std::make_shared<OpenBackend>();
  state.output_history = {"local"};
  auto live = std::make_shared<session::Session>(std::move(state));
  sessions_->insert_session(live);
  run(apply_session_snapshot(*services_, snapshot(live->id(), peer_, {"remote"})));
  live->with_state([](const session::SessionState& st) { EXPECT_EQ(st.output_history, std::vector<std::string>{"local"}); });
  EXPECT_EQ(remove_replicated_session(*sessions_, live->id()), MirrorRemoval::refused);
  // Refused: it is announced again at once, under this node.
  apply_session_removed(*services_, live->id());
  EXPECT_TRUE(sessions_->find_session(live->id()));
  EXPECT_TRUE(test_support::eventually(
      [&] { return cluster::session_owner(node_->state(), live->id()).owner == self_; }, 10s, "the session re-asserted"));
}

TEST_F(SessionsAcrossNodes, APhantomIsPrunedAfterTwoAnnouncementsWithoutIt) {
  BridgeLoop loop{.services = services_};
  const Uuid kept = Uuid::v4(), phantom = Uuid::v4();
  for (const auto& id : {kept, phantom}) {
    node_->state().apply_mutation(PeerMessage::make(peer_message::SessionUpserted{snapshot(id, peer_)}));
    run(apply_session_snapshot(*services_, snapshot(id, peer_)));
  }
  peer_message::SessionOwnershipAnnounce without{{kept}};
  on_ownership_announce(loop, peer_, without);
  EXPECT_TRUE(sessions_->find_session(phantom)) << "one announcement is not enough";
  on_ownership_announce(loop, peer_, peer_message::SessionOwnershipAnnounce{{kept, phantom}});
  on_ownership_announce(loop, peer_, without);
  EXPECT_TRUE(sessions_->find_session(phantom)) << "listed in between: the count started again";
  // Another peer's announcement says nothing about this owner's sessions.
  on_ownership_announce(loop, Uuid::v4(), peer_message::SessionOwnershipAnnounce{});
  on_ownership_announce(loop, peer_, without);
  EXPECT_FALSE(sessions_->find_session(phantom));
  EXPECT_FALSE(state_has(phantom));
  EXPECT_TRUE(sessions_->find_session(kept));
  EXPECT_TRUE(state_has(kept));
}

// The owner announced what it ran twice before it made a session, and the session's record
// reached this node while the announcements still waited for the bridge: they say nothing of
// it. Announcements made after the record arrived still prune it.
TEST_F(SessionsAcrossNodes, AnnouncementsThatArrivedBeforeASessionsRecordLeaveItAlone) {
  BridgeLoop loop{.services = services_};
  const Uuid session = Uuid::v4();
  const auto arrives = [&](PeerMessage m) { run(cluster::apply_peer_message(node_, peer_, std::move(m))); };
  const auto judge_announcements = [&] {
    while (auto event = node_->events().try_receive()) {
      if (event->kind == cluster::NodeEventKind::Replicated) run(apply_session_snapshot(*services_, snapshot(session, peer_)));
      if (const auto* a = event->get<peer_message::SessionOwnershipAnnounce>())
        on_ownership_announce(loop, peer_, *a, event->sessions_at_receipt);
    }
  };
  arrives(PeerMessage::make(peer_message::SessionOwnershipAnnounce{}));
  arrives(PeerMessage::make(peer_message::SessionOwnershipAnnounce{}));
  arrives(PeerMessage::make(peer_message::SessionUpserted{snapshot(session, peer_)}));
  ASSERT_TRUE(state_has(session));
  judge_announcements();
  EXPECT_TRUE(state_has(session));
  EXPECT_TRUE(sessions_->find_session(session));

  arrives(PeerMessage::make(peer_message::SessionOwnershipAnnounce{}));
  arrives(PeerMessage::make(peer_message::SessionOwnershipAnnounce{}));
  judge_announcements();
  EXPECT_FALSE(state_has(session));
  EXPECT_FALSE(sessions_->find_session(session));
}

// The owner's side: a session made on another thread while the owner takes its list for an
// announcement. Were its record queued on the link between the list and the announcement, the
// peer would hold the announcement against a session it left out (two such misses prune it).
TEST_F(SessionsAcrossNodes, ASessionMadeWhileTheOwnerListsItsSessionsIsNeverLeftOutAfterItsRecord) {
  auto lanes = std::make_shared<cluster::LinkLanes>();
  cluster::PeerLink link{.node_id = peer_,
                         .lanes = lanes,
                         .rtt = std::make_shared<cluster::LinkRtt>(),
                         .control = std::make_shared<cluster::LinkControl>(io_.get_executor(), std::weak_ptr<net::WebSocket>{})};
  ASSERT_TRUE(node_->transport().upgrade_link_to_tunnel(link, "test").registered);
  session::SessionState state;
  state.info.id = Uuid::v4();
  state.info.mode = SessionMode::Sdk;
  state.backend = std::make_shared<OpenBackend>();
  auto made = std::make_shared<session::Session>(std::move(state));
  const Uuid id = made->id();

  std::future<Result<void>> queued;
  announce_owned_sessions(*node_, [&] {
    auto ids = sessions_->live_session_ids();
    // Meanwhile the session starts here and its record goes to the peer.
    queued = asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<Result<void>> {
          sessions_->insert_session(made);
          PeerMessage record = PeerMessage::make(peer_message::SessionUpserted{snapshot(id, self_)});
          co_return co_await node_->transport().send_critical(peer_, std::move(record));
        },
        asio::use_future);
    queued.wait_for(300ms);
    return ids;
  });
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(queued.get());

  bool recorded = false, announced = false;
  cluster::PeerLane lane{};
  while (auto out = lanes->pop(lane)) {
    const PeerMessage& m = out->message();
    if (const auto* up = m.get<peer_message::SessionUpserted>(); up && up->session.info.id == id) recorded = true;
    if (const auto* a = m.get<peer_message::SessionOwnershipAnnounce>()) {
      announced = true;
      if (recorded) {
        EXPECT_NE(std::ranges::find(a->sessions, id), a->sessions.end()) << "announced after the record, without the session";
      }
    }
  }
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(announced);
}

TEST_F(SessionsAcrossNodes, ThisNodesChangesReachTheStateInTheirOrder) {
  const Uuid id = Uuid::v4();
  // Created, updated three times, removed: the last word is the removal.
  sessions_->broadcast_session_update({.kind = session::SessionMutation::Kind::Created, .session = snapshot(id, std::nullopt), .session_id = id});
  for (int i = 0; i < 3; ++i)
    sessions_->broadcast_session_update({.kind = session::SessionMutation::Kind::Updated, .session = snapshot(id, self_), .session_id = id});
  sessions_->announce_session_removed(id);
  EXPECT_TRUE(test_support::eventually(
      [&] {
        bool removed = false;
        node_->state().read([&](const cluster::StateRecords& r) { removed = r.removed_sessions.contains(id.to_string()); });
        return removed;
      },
      10s, "the removal applied"));
  EXPECT_FALSE(state_has(id));
  auto cluster = sessions_->cluster();
  EXPECT_EQ(cluster->local_node_id(), self_);
  EXPECT_FALSE(cluster->session_record(id));
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
