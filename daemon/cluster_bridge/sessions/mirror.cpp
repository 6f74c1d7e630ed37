#include "daemon/cluster_bridge/sessions/mirror.hpp"

#include "cluster/node/cluster_node.hpp"
#include "cluster/replication/replicator.hpp"
#include "daemon/session/session.hpp"
#include "protocol/peer_message/replication_sessions.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

std::shared_ptr<session::Session> mirror_of(const SessionSnapshot& snapshot) {
  session::SessionState state;
  state.info = snapshot.info;
  state.local = false;
  state.output_history = snapshot.output_history;
  state.size = {session::kDefaultCols, session::kDefaultRows};
  return std::make_shared<session::Session>(std::move(state));
}

asio::awaitable<void> apply_session_snapshot(ClusterBridge& services, SessionSnapshot snapshot) {
  const auto ghost = refresh_mirror(services, std::move(snapshot));
  if (!ghost) co_return;
  PeerMessage removal = PeerMessage::make(peer_message::SessionRemoved{*ghost});
  co_await services.node->replicator().apply_local_mutation(std::move(removal));
}

}  // namespace wendro::daemon::cluster_bridge
