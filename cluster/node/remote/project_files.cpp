// Remote project-file watches on the watching node: a local sink under a subscriber id, fed
// with the batches of changes the project's node relays to that id.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

asio::awaitable<Result<void>> ClusterNode::subscribe_project_files(Uuid subscriber_id, Uuid project_id, Uuid owner,
                                                                   ProjectFileSink sink) {
  {
    std::unique_lock lock(subscriptions_mutex_);
    project_file_subscribers_.insert_or_assign(subscriber_id, ProjectFileEntry{std::move(sink), owner});
  }
  PeerMessage subscribe = PeerMessage::make(pm::SubscribeProjectFiles{subscriber_id, project_id});
  auto sent = co_await transport_->send_to_peer(owner, std::move(subscribe));
  if (!sent) {
    std::unique_lock lock(subscriptions_mutex_);
    project_file_subscribers_.erase(subscriber_id);
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return Result<void>{};
}

bool ClusterNode::deliver_project_files(const Uuid& sender, const Uuid& subscriber_id, FileChangeBatch changes) {
  std::function<void(FileChangeBatch)> deliver;
  {
    std::shared_lock lock(subscriptions_mutex_);
    auto it = project_file_subscribers_.find(subscriber_id);
    if (it == project_file_subscribers_.end() || it->second.owner != sender) return false;
    deliver = it->second.sink.deliver;
  }
  if (deliver) deliver(std::move(changes));
  return true;
}

bool ClusterNode::has_project_file_subscription(const Uuid& subscriber_id) const {
  std::shared_lock lock(subscriptions_mutex_);
  return project_file_subscribers_.contains(subscriber_id);
}

asio::awaitable<void> ClusterNode::unsubscribe_project_files(Uuid subscriber_id) {
  std::optional<ProjectFileSink> gone;
  {
    std::unique_lock lock(subscriptions_mutex_);
    if (auto it = project_file_subscribers_.find(subscriber_id); it != project_file_subscribers_.end()) {
      gone = std::move(it->second.sink);
      project_file_subscribers_.erase(it);
    }
  }
  // Closed outside the lock: the sink's listeners may wake on this thread.
  if (gone && gone->close) gone->close();
  // A watcher this node runs for the id (a subscriber on this node itself) stops too.
  NodeEvent ended{.kind = NodeEventKind::UnsubscribeProjectFiles,
                  .message = PeerMessage::make(pm::UnsubscribeProjectFiles{subscriber_id})};
  co_await raise(std::move(ended));
  for (const auto& peer : transport_->linked_peers()) {
    PeerMessage m = PeerMessage::make(pm::UnsubscribeProjectFiles{subscriber_id});
    auto sent = co_await transport_->send_to_peer(peer, std::move(m));
    if (!sent) {
      const std::string error = sent.error().message();
      kLog.debug("could not tell a peer a project-file watch ended",
                 {log::kv("peer", peer.to_string()), log::kv("error", error)});
    }
  }
}

}  // namespace wendro::cluster
