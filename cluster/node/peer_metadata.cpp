// What a peer announces about itself (name, defaults, commands, metrics, activity) and asks of
// this node's own description (rename, defaults, forgetting a node).
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/node/peer_metadata.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
using K = PeerMessageKind;
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

// Each branch tests for one payload type, and a message of any other type does nothing. `from` is
// a reference used after suspensions, so the caller must keep that Uuid alive until the coroutine
// has finished. The payload pointers lead into `m`, which the coroutine owns.
asio::awaitable<void> handle_metadata(std::shared_ptr<ClusterNode> node, const Uuid& from, PeerMessage m) {
  auto& transport = node->transport();
  const std::string peer = from.to_string();
  if (auto* r = m.get<pm::PeerRenameNode>()) {
    kLog.info("received PeerRenameNode - renaming self", {log::kv("name", r->name.value_or(""))});
    // Takes the same path as any rename of this node, so the event and the announcement to the
    // peers come from rename_self. An absent name is passed on as absent; only the log shows it as
    // empty.
    co_await rename_self(node, r->name);
  } else if (auto* d = m.get<pm::PeerDisplayNameUpdate>()) {
    kLog.debug("peer display name updated", {log::kv("peer", peer), log::kv("name", d->name.value_or(""))});
    transport.update_peer_display_name(from, d->name);
  } else if (auto* f = m.get<pm::PeerForgetNode>()) {
    // Copied because the address list is extended before the message goes on to the daemon.
    pm::PeerForgetNode forget = *f;
    // Adds what this node itself knows about the departed node. If the message lists address A and
    // the departed links hold A and B for that node, the event carries A and B. Links of other
    // nodes and empty addresses are skipped, and the search keeps an address from being listed
    // twice.
    for (const auto& departed : transport.departed_links()) {
      if (departed.node_id != forget.node_id || departed.address.empty()) continue;
      if (std::find(forget.peer_addresses.begin(), forget.peer_addresses.end(), departed.address) ==
          forget.peer_addresses.end())
        forget.peer_addresses.push_back(departed.address);
    }
    transport.forget_peer(forget.node_id);
    kLog.info("received PeerForgetNode - disconnecting peer",
              {log::kv("node", forget.node_id.to_string()), log::kv("peer_addresses", fmt::format("{}", fmt::join(forget.peer_addresses, ",")))});
    // `peer` is the node that asked; the node to forget is named inside the message.
    NodeEvent event{.kind = NodeEventKind::PeerForgetNode, .peer = from, .message = PeerMessage::make(std::move(forget))};
    co_await node->raise(std::move(event));
  } else if (auto* c = m.get<pm::PeerNodeCommandsAnnounce>()) {
    kLog.debug("received PeerNodeCommandsAnnounce - updating peer commands cache",
               {log::kv("peer", peer), log::kv("commands", c->commands.size())});
    // The table is updated before the event is raised, so a receiver that reads the peer's
    // commands on hearing of it finds the new list. The event itself carries only the peer, not
    // the commands.
    transport.update_peer_commands(from, c->commands);
    NodeEvent event{.kind = NodeEventKind::PeerCommandsChanged, .peer = from};
    co_await node->raise(std::move(event));
  } else if (m.get<pm::PeerUpdateNodeDefaults>()) {
    kLog.info("received PeerUpdateNodeDefaults - applying locally");
    // Always this node's own defaults: the bridge applies the fields sent, stores them and
    // announces the resulting four to every peer.
    NodeEvent event{.kind = NodeEventKind::OwnNodeDefaultsChanged, .message = std::move(m)};
    co_await node->raise(std::move(event));
  } else if (auto* a = m.get<pm::PeerNodeDefaultsAnnounce>()) {
    kLog.debug("received PeerNodeDefaultsAnnounce - updating peer defaults cache", {log::kv("peer", peer)});
    // All four values are handed over together, unlike an update request, where fields may be left
    // out.
    transport.update_peer_defaults(from, a->default_pty_shell, a->default_session_user, a->default_agent_dir,
                                   a->agent_workspaces_dir);
    // Defaults share this event with command lists, so its receiver cannot tell from the event
    // which of the two changed.
    NodeEvent event{.kind = NodeEventKind::PeerCommandsChanged, .peer = from};
    co_await node->raise(std::move(event));
  } else if (auto* metrics = m.get<pm::PeerMetricsAnnounce>()) {
    // Metrics, activity and the CLI version raise no event here; they are only recorded.
    transport.store_peer_metrics(from, metrics->metrics.current);
    transport.store_peer_storage(from, metrics->storage);
  } else if (auto* activity = m.get<pm::PeerActivityAnnounce>()) {
    node->note_peer_activity(from, activity->activity);
  } else if (auto* v = m.get<pm::PeerCliVersionAnnounce>()) {
    transport.update_peer_cli_version(from, v->version);
  }
}

// Has to list the same kinds as the branches of handle_metadata. A kind missing here would not be
// recognised as metadata, and one listed without a branch would be ignored there.
// PeerUpdateNodeCommands is left out on purpose of the split: handed_over_event passes it straight
// to the daemon.
bool is_metadata_kind(K kind) {
  switch (kind) {
    case K::PeerRenameNode:
    case K::PeerDisplayNameUpdate:
    case K::PeerForgetNode:
    case K::PeerNodeCommandsAnnounce:
    case K::PeerUpdateNodeDefaults:
    case K::PeerNodeDefaultsAnnounce:
    case K::PeerMetricsAnnounce:
    case K::PeerActivityAnnounce:
    case K::PeerCliVersionAnnounce: return true;
    default: return false;
  }
}

// Changes this node first, then tells the daemon, then the peers. An empty optional goes through
// all the steps like a name does.
asio::awaitable<void> rename_self(std::shared_ptr<ClusterNode> node, std::optional<std::string> name) {
  node->set_display_name(name);
  // Peers that link from now on hear the new name in the hello.
  node->transport().update_own_metadata([&](NodeMetadata& own) { own.display_name = name; });
  // The daemon gets the rename as PeerRenameNode, while the peers get PeerDisplayNameUpdate. A
  // peer answers the latter by updating its table only, so a rename does not echo through the
  // cluster.
  PeerMessage event_message = PeerMessage::make(pm::PeerRenameNode{name});
  NodeEvent event{.kind = NodeEventKind::NodeRenamed, .message = std::move(event_message)};
  // May wait while the event channel is full, which delays the broadcast below.
  co_await node->raise(std::move(event));
  // The last use of `name`, so it can be moved; the steps above needed copies.
  PeerMessage announce = PeerMessage::make(pm::PeerDisplayNameUpdate{std::move(name)});
  co_await node->transport().broadcast_to_peers(std::move(announce));
}

}  // namespace wendro::cluster
