// The sessions this node runs, told to its peers; live sessions this node owns announced again
// when the cluster state lost them or names another owner: at once after a refused removal,
// then in a burst of passes.

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

namespace {

constexpr int kReassertPasses = 10;

}  // namespace

void announce_owned_sessions(cluster::ClusterNode& node, const std::function<std::vector<std::string>()>& live_session_ids) {
  // Taken under each link's lanes lock: a session made meanwhile on another thread has its
  // record queued after this announcement, never before it with the session left out.
  node.transport().broadcast_as_queued(PeerMessageKind::SessionOwnershipAnnounce, [&] {
    std::vector<Uuid> live;
    for (const auto& text : live_session_ids())
      if (auto id = Uuid::parse(text)) live.push_back(*id);
    return PeerMessage::make(peer_message::SessionOwnershipAnnounce{std::move(live)});
  });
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
