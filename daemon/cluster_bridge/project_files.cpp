/*
 * Keeps one stop function per subscriber id in the bridge loop's map, and ends local watches on
 * the side that asked for them.
 */
#include "daemon/cluster_bridge/project_files.hpp"

#include "cluster/node/cluster_node.hpp"

namespace wendro::daemon::cluster_bridge {

void start_project_files_watcher(BridgeLoop& loop, const Uuid& peer, const peer_message::SubscribeProjectFiles& request) {
  const auto& hook = loop.services->watch_project_files;
  // A missing hook and a hook that returns an empty function both end in the warning below.
  std::function<void()> stop = hook ? hook(peer, request.subscriber_id, request.project_id) : std::function<void()>{};
  if (!stop) {
    bridge_log().warn("RemoteSubscribeProjectFiles: project not found",
                      {kv("project_id", request.project_id.to_string()), kv("peer", peer.to_string())});
    return;
  }
  // A new id gets an empty slot; a filled one holds an earlier watcher's stop function, which must
  // be called before it is overwritten and lost.
  auto& slot = loop.project_file_watchers[request.subscriber_id];
  if (slot) slot();
  slot = std::move(stop);
}

void stop_project_files_watcher(BridgeLoop& loop, const Uuid& subscriber_id) {
  auto it = loop.project_file_watchers.find(subscriber_id);
  if (it == loop.project_file_watchers.end()) return;
  // Moved out and erased first, so the map no longer holds the id while the stop function runs.
  auto stop = std::move(it->second);
  loop.project_file_watchers.erase(it);
  if (stop) stop();
}

boost::asio::awaitable<void> end_project_files_watch(std::function<void()> abort_task, std::optional<Uuid> subscriber_id,
                                                     std::shared_ptr<cluster::ClusterNode> node) {
  if (abort_task) abort_task();
  if (!subscriber_id || !node) co_return;
  co_await node->unsubscribe_project_files(*subscriber_id);
}

}  // namespace wendro::daemon::cluster_bridge
