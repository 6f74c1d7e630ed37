// The mirror's entries (refreshed, removed) and the rule of which sessions run here: plain
// functions over the session manager, apart from the snapshot's coroutine and the making of a
// mirror (each about as heavy to compile at -O3 as these).

#include "daemon/cluster_bridge/sessions/mirror.hpp"

#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::cluster_bridge {

const Log& session_cluster_log() {
  static const Log log("wendro_daemon::session::cluster");
  return log;
}

bool runs_here(const session::SessionState& st) {
  return st.terminal || st.backend || (st.local && st.info.mode == SessionMode::Sdk && !st.exited_at);
}

std::optional<Uuid> refresh_mirror(ClusterBridge& services, SessionSnapshot snapshot) {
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
    return id;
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
  return std::nullopt;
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

}  // namespace wendro::daemon::cluster_bridge
