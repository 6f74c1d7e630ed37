#include "daemon/cluster_bridge/session_mirror.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/session.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
using session::SessionMutation;

namespace {

const Log& session_cluster_log() {
  static const Log log("wendro_daemon::session::cluster");
  return log;
}

constexpr int kReassertPasses = 10;

// A mirror of a session another node runs: its record and retained output, no process.
std::shared_ptr<session::Session> mirror_of(const SessionSnapshot& snapshot) {
  session::SessionState state;
  state.info = snapshot.info;
  state.local = false;
  state.output_history = snapshot.output_history;
  state.size = {session::kDefaultCols, session::kDefaultRows};
  return std::make_shared<session::Session>(std::move(state));
}

bool runs_here(const session::SessionState& st) {
  return st.terminal || st.backend || (st.local && st.info.mode == SessionMode::Sdk && !st.exited_at);
}

}  // namespace

asio::awaitable<void> apply_session_snapshot(ClusterBridge& services, SessionSnapshot snapshot) {
  auto& sessions = *services.sessions;
  const Uuid id = snapshot.info.id;
  SessionInfo told = snapshot.info;
  const auto cluster = sessions.cluster();
  const std::optional<Uuid> here = cluster ? std::optional<Uuid>(cluster->local_node_id()) : std::nullopt;
  auto entry = sessions.find_session(id);
  if (!entry && here && snapshot.node_id && *snapshot.node_id == *here) {
    session_cluster_log().info("apply_replicated: skipping ghost session owned by this node",
                               {kv("session_id", id.to_string())});
    services.session_killed.send(id);
    PeerMessage removal = PeerMessage::make(peer_message::SessionRemoved{id});
    co_await services.node->replicator().apply_local_mutation(std::move(removal));
    co_return;
  }
  if (!entry) {
    // An entry inserted meanwhile (a local create, another change) is kept.
    auto mirror = mirror_of(snapshot);
    if (!sessions.find_session(id)) sessions.insert_session(std::move(mirror));
  } else {
    entry->with_state([&](session::SessionState& st) {
      st.info = std::move(snapshot.info);
      if (!runs_here(st)) st.output_history = std::move(snapshot.output_history);
    });
  }
  services.session_created.send(std::move(told));
}

MirrorRemoval remove_replicated_session(SessionManager& sessions, const Uuid& session_id) {
  auto entry = sessions.find_session(session_id);
  if (!entry) return MirrorRemoval::absent;
  if (entry->with_state([](const session::SessionState& st) { return runs_here(st); })) {
    session_cluster_log().warn("remove_replicated_session: refused - local PTY/SDK is still alive; will re-announce to leader",
                               {kv("session_id", session_id.to_string())});
    return MirrorRemoval::refused;
  }
  sessions.remove_session(session_id);
  session_cluster_log().info("remove_replicated_session: dropped local mirror", {kv("session_id", session_id.to_string())});
  return MirrorRemoval::removed;
}

void apply_session_removed(ClusterBridge& services, const Uuid& session_id) {
  if (remove_replicated_session(*services.sessions, session_id) == MirrorRemoval::refused)
    reassert_live_sessions(services.sessions, session_id, services.executor);
}

void reassert_owned_sessions(SessionManager& sessions) {
  auto cluster = sessions.cluster();
  if (!cluster) return;
  const Uuid here = cluster->local_node_id();
  for (const auto& text : sessions.live_session_ids()) {
    auto id = Uuid::parse(text);
    if (!id) continue;
    auto known = cluster->session_record(*id);
    if (known && known->owner == here) continue;
    auto entry = sessions.find_session(*id);
    if (!entry) continue;
    session_cluster_log().info("reassert: re-announcing live owned session missing/mis-owned in cluster state",
                               {kv("session_id", text)});
    sessions.announce_session_updated(*entry);
  }
}

void reassert_live_sessions(const std::shared_ptr<SessionManager>& sessions, const Uuid& session_id,
                            asio::any_io_executor executor) {
  auto entry = sessions->find_session(session_id);
  if (!entry) return;
  bridge_log().warn("reassert: immediately re-announcing live session after refused replicated removal",
                    {kv("session_id", session_id.to_string())});
  sessions->announce_session_updated(*entry);
  spawn_logged(executor, "session reassert passes", repeat_session_reassert(sessions));
}

asio::awaitable<void> repeat_session_reassert(std::weak_ptr<SessionManager> sessions) {
  wendro::Timer timer(co_await asio::this_coro::executor);
  for (int pass = 0; pass < kReassertPasses; ++pass) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    auto live = sessions.lock();
    if (!live) co_return;
    reassert_owned_sessions(*live);
  }
}

}  // namespace wendro::daemon::cluster_bridge
