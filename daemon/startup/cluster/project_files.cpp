/*
 * Joins project folder watches to the cluster in both directions. For a peer's subscriber, a local
 * folder watch is spawned and its batches are sent to that peer; for a subscriber here, the
 * request goes to the cluster node together with the callbacks that deliver batches and close the
 * watch. The stored closures hold the node weakly and lock it on each call, so they must cope with
 * a node that is already gone.
 */
#include "daemon/startup/cluster/project_files.hpp"

#include <mutex>
#include <shared_mutex>

#include <boost/asio/thread_pool.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/project_files.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/project/file_watch.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
namespace pm = peer_message;

std::function<std::function<void()>(Uuid, Uuid, Uuid)> peer_project_watcher(std::shared_ptr<ServerState> state,
                                                                           std::shared_ptr<cluster::ClusterNode> node,
                                                                           asio::any_io_executor ex) {
  std::weak_ptr<ServerState> weak_state = state;
  std::weak_ptr<cluster::ClusterNode> weak_node = node;
  return [weak_state, weak_node, ex](Uuid peer, Uuid subscriber_id, Uuid project_id) -> std::function<void()> {
    auto live = weak_state.lock();
    auto here = weak_node.lock();
    if (!live || !here || !live->projects) return {};
    std::string dir;
    {
      // The lock covers only the lookup and the copy of the folder path; the long-running watch
      // then works on its own copy and never holds up writers of the table.
      std::shared_lock guard(*live->projects_lock);
      auto it = live->projects->find(project_id.to_string());
      if (it == live->projects->end()) return {};
      // A missing or empty owner counts as this node. So no owner, an empty text or this node's
      // own id all pass, and another id gives the empty stop.
      const auto& owner = it->second.node_id;
      if (owner && !owner->empty() && *owner != here->node_id().to_string()) return {};
      dir = it->second.working_dir;
    }
    if (dir.empty()) return {};
    // The sends hold the node weakly: a watcher left running keeps no stopped node alive.
    project::FileBatchSink sink = [weak_node, peer, subscriber_id](FileChangeBatch changes) -> asio::awaitable<bool> {
      auto to = weak_node.lock();
      if (!to) co_return false;
      PeerMessage m = PeerMessage::make(pm::ProjectFilesChanged{subscriber_id, std::move(changes)});
      auto sent = co_await to->transport().send_to_peer(peer, std::move(m));
      // False ends the watch, so one failed send is enough to stop it.
      co_return sent.has_value();
    };
    // Shared by the watch task and the returned closure. Dropping that closure does not call the
    // stop; the caller has to invoke it.
    auto stop = std::make_shared<project::WatchStop>();
    spawn_logged(ex, "peer project file watch",
                 project::watch_project_folder_into(std::move(dir), project_id, std::move(sink), stop, live->blocking));
    return [stop] { stop->stop(); };
  };
}

void give_project_watches_the_cluster(project::ProjectServices& services, const std::shared_ptr<cluster::ClusterNode>& node) {
  std::weak_ptr<cluster::ClusterNode> weak = node;
  services.subscribe_files = [weak](Uuid subscriber_id, Uuid project_id, Uuid owner, std::function<void(FileChangeBatch)> deliver,
                                    std::function<void()> close) -> asio::awaitable<Result<void>> {
    // The captured pointer lives in the closure, not in the coroutine frame, so the stored
    // function must stay in place until this line has run. From then on the frame's own `live`
    // keeps the node alive through the await.
    auto live = weak.lock();
    if (!live) co_return fail("not in a cluster");
    auto subscribing = live->subscribe_project_files(subscriber_id, project_id, owner,
                                                     cluster::ClusterNode::ProjectFileSink{std::move(deliver), std::move(close)});
    co_return co_await std::move(subscribing);
  };
  services.unsubscribe_files = [weak](Uuid subscriber_id) -> asio::awaitable<void> {
    // The relay task was stopped by the caller already.
    auto ending = cluster_bridge::end_project_files_watch({}, subscriber_id, weak.lock());
    co_await std::move(ending);
  };
}

}  // namespace wendro::daemon
