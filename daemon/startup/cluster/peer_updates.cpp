/*
 * Lets the update code reach other nodes through the cluster node without handling peer messages
 * itself. The calls that tell every peer something build a message and hand the broadcast to a
 * logged background task, so they return without waiting for it. The two coroutines aim at one
 * peer and are awaited for an outcome. Node ids arrive as text and are parsed where the node needs
 * a Uuid.
 */
#include "daemon/startup/cluster/peer_updates.hpp"

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/forward/peer_command.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/node_control.hpp"

namespace wendro::daemon {
namespace {

namespace asio = boost::asio;
namespace pm = peer_message;

class ClusterPeerUpdates final : public node_update::PeerUpdates {
 public:
  ClusterPeerUpdates(std::shared_ptr<cluster::ClusterNode> node, asio::any_io_executor executor)
      : node_(std::move(node)), executor_(std::move(executor)) {}

  std::optional<std::string> own_node_id() const override { return node_->node_id().to_string(); }

  // Lists disconnected peers too, with their flag, unlike the activity snapshot below. A peer
  // without a display name gets an empty one.
  std::vector<Peer> peers() const override {
    std::vector<Peer> out;
    for (const auto& p : node_->cluster_info().peers)
      out.push_back(Peer{p.id.to_string(), p.display_name.value_or(std::string()), p.version, p.platform, p.connected});
    return out;
  }

  void sync_settings(const RemoteUpdateSettings& settings) override {
    PeerMessage message = PeerMessage::make(pm::SyncRemoteUpdateConfig{settings});
    spawn_logged(executor_, "remote-update settings sync", broadcast(node_, std::move(message)));
  }

  asio::awaitable<std::optional<Result<std::string>>> self_update_on(std::string node_id, std::string manifest_url,
                                                                     std::optional<std::string> token, bool refresh,
                                                                     bool defer_restart) override {
    // The caller serves this node itself; a target naming it is answered without running twice.
    cluster::LocalSelfUpdate local = []() -> asio::awaitable<std::optional<Result<std::string>>> {
      co_return Result<std::string>(fail("this node's own update is not relayed"));
    };
    auto acked = co_await cluster::relay_self_update_to_node(node_, std::move(node_id), std::move(manifest_url),
                                                             std::move(token), refresh, defer_restart, std::move(local));
    // Three outcomes reach the caller: nullopt when the relay brought back no acknowledgement, the
    // peer's message as a value when it said ok, and the same message as a failure when it did
    // not.
    if (!acked) co_return std::nullopt;
    if (acked->ok) co_return Result<std::string>(std::move(acked->message));
    co_return Result<std::string>(fail(std::move(acked->message)));
  }

  asio::awaitable<Result<void>> commit_on(std::string node_id) override {
    auto target = Uuid::parse(node_id);
    if (!target) co_return fail("the staged node has an invalid id");
    PeerMessage commit = PeerMessage::of(PeerMessageKind::CommitStagedUpdate);
    // The result covers this send alone; no answer from the peer about the commit itself is read
    // here.
    auto sent = co_await node_->transport().send_critical(*target, std::move(commit));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return Result<void>{};
  }

  void mark_updating(const std::string& node_id, bool updating) override {
    // An id that does not parse is ignored, since the interface has no way to report it.
    if (auto id = Uuid::parse(node_id)) node_->set_update_in_progress(*id, updating);
  }

  void announce_activity(const node_update::NodeActivity& activity) override {
    PeerMessage message = PeerMessage::make(pm::PeerActivityAnnounce{activity});
    spawn_logged(executor_, "activity announcement", broadcast(node_, std::move(message)));
  }

  // Connected peers only: one that is away cannot hold the update, and reports nothing.
  std::vector<node_update::PeerActivity> peer_activity_snapshot() const override {
    std::vector<node_update::PeerActivity> out;
    for (const auto& p : node_->cluster_info().peers) {
      if (!p.connected) continue;
      // The age starts at zero, so a peer whose activity has no known age is reported as 0 s old.
      // The cast below drops fractions: 2.9 s becomes 2 s.
      node_update::PeerActivity entry{node_->peer_activity(p.id), std::chrono::seconds(0)};
      if (auto age = node_->peer_activity_age(p.id))
        entry.age = std::chrono::duration_cast<std::chrono::seconds>(*age);
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  // Static, with both arguments by value: the coroutine frame owns the node pointer and the
  // message, so a spawned broadcast can outlive the object that started it.
  static asio::awaitable<void> broadcast(std::shared_ptr<cluster::ClusterNode> node, PeerMessage message) {
    co_await node->transport().broadcast_to_peers(std::move(message));
  }

  std::shared_ptr<cluster::ClusterNode> node_;
  asio::any_io_executor executor_;
};

}  // namespace

// The returned object shares ownership of the node, so the node lives at least as long as whoever
// keeps this.
std::shared_ptr<node_update::PeerUpdates> cluster_peer_updates(std::shared_ptr<cluster::ClusterNode> node,
                                                               asio::any_io_executor executor) {
  return std::make_shared<ClusterPeerUpdates>(std::move(node), std::move(executor));
}

}  // namespace wendro::daemon
