// The cluster start, in the order peers must see it: the node with its pins, members and
// controllers; this node's own records seeded; the peer port; the local sessions attached,
// the previous run's dead ones tombstoned and the revived ones announced; only then the dials
// (the node's start) and the bridge.

#include "daemon/startup/cluster_start.hpp"


#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/ip/tcp.hpp>

#include "cluster/link/membership_sync.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/cluster_bridge/roster.hpp"
#include "daemon/cluster_bridge/session_cluster.hpp"
#include "daemon/config/config_derived.hpp"
#include "daemon/config/config_save.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/node_update/client_store.hpp"
#include "daemon/node_update/daemon_builds.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "daemon/startup/cluster_agent_wiring.hpp"
#include "daemon/startup/cluster_start_parts.hpp"
#include "daemon/startup/cluster_status_announcer.hpp"
#include "daemon/startup/forge_cluster_wiring.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/clock.hpp"
#include "util/net/address_text.hpp"
#include "util/run_blocking.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
namespace pm = peer_message;
using cluster_bridge::PinnedPeer;

namespace {


// Wall-clock milliseconds since the Unix epoch, the time handed to the admission of pinned peers.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

// An unset variable and an empty one both give none. A caller that must tell them apart has to ask
// `getenv` itself, as `advertise_address_override` does.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Fills an empty member list with the pinned peers (a migration of older sections) and saves.
Result<void> admit_pinned_members(config::SharedConfig& shared, const std::filesystem::path& path,
                                  const identity::IdentityKeyPair& own) {
  // Held until the new config is installed; a change made by another writer between the snapshot
  // and the replace would otherwise be overwritten.
  std::lock_guard writer(shared.writer_mutex());
  auto current = shared.snapshot();
  if (!current->cluster) return {};
  // The change is made on a copy, because readers may still hold the current snapshot.
  auto next = std::make_shared<config::DaemonConfig>(*current);
  // False means nobody was admitted, so a normal start neither writes the file nor replaces the
  // snapshot.
  if (!cluster_bridge::admit_pinned_peers(*next->cluster, own, now_ms())) return {};
  auto origin = history::daemon_change_origin();
  origin.reason = "admit pinned peers as cluster members";
  // Saved first, installed second: when the save fails, the running config stays as it was and the
  // error ends the cluster start, so memory never holds members that the file lacks.
  if (auto saved = config::save_config_with_origin(path, *next, origin); !saved)
    return std::unexpected(saved.error().context("failed to save the migrated cluster membership"));
  shared.replace(std::move(next));
  return {};
}

// Leaves `client_artifact_count` and `daemon_platforms` unset, since they need file checks;
// `start_cluster_mode` fills them in from the blocking pool before the metadata goes to the node.
NodeMetadata node_metadata(const config::DaemonConfig& config, const config::ClusterSettings& settings,
                           const std::string& advertise, const std::vector<std::string>& addresses,
                           const std::string& build_date) {
  NodeMetadata m;
  m.display_name = settings.display_name;
  m.advertise_address = advertise;
  m.addresses = addresses;
  m.default_pty_shell = config.default_pty_shell;
  m.default_session_user = config.default_session_user;
  m.default_agent_dir = config.default_agent_dir;
  m.agent_workspaces_dir = config.agent_workspaces_dir;
  for (const auto& c : config.commands) m.commands.push_back({c.name, c.program, c.args, c.enabled});
  m.build_date = build_date;
  // Both the certificate and the key must be configured; one alone does not count as TLS.
  m.web_tls = config.tls_cert && config.tls_key;
  m.peer_port = settings.peer_port;
  return m;
}


// The client builds staged here for peers and clients to download.
std::uint64_t count_client_artifacts() { return node_update::count_staged_client_artifacts(kVersion); }

// The platforms with a daemon build staged for the self-update flow (a slot holding only side
// files or a partial download offers nothing); "windows-x64" always closes the list (its
// installer is fetched, not staged).
std::vector<std::string> staged_daemon_platforms() {
  std::vector<std::string> out;
  for (std::string_view platform : {"linux-x64", "linux-arm64", "windows-x64"})
    if (node_update::folder_holds_daemon_build(node_update::daemons_dir(), std::nullopt, platform)) out.emplace_back(platform);
  // The loop may already have added this platform, and the check keeps it from appearing twice.
  // With only "linux-arm64" staged the result is "linux-arm64", "windows-x64".
  if (std::find(out.begin(), out.end(), "windows-x64") == out.end()) out.emplace_back("windows-x64");
  return out;
}

// The daemon channels whose events every peer hears, each as its peer message. Only the task
// scheduler publishes such channels so far.
std::vector<cluster_bridge::FanoutSource> broadcast_sources(const ServerState& state) {
  // Without a scheduler the list stays empty, and the fan-out is started with no sources. The list
  // is built once, at the cluster start, so the scheduler must be in the state by then.
  std::vector<cluster_bridge::FanoutSource> sources;
  if (const auto& scheduler = state.scheduler) {
    sources.push_back(cluster_bridge::fanout_source<Task>(
        scheduler->task_events, [](const Task& task) { return PeerMessage::make(pm::PeerTaskUpserted{task}); }));
    sources.push_back(cluster_bridge::fanout_source<Uuid>(
        scheduler->task_removals, [](const Uuid& id) { return PeerMessage::make(pm::PeerTaskRemoved{id}); }));
    sources.push_back(cluster_bridge::fanout_source<TaskRun>(
        scheduler->run_events, [](const TaskRun& run) { return PeerMessage::make(pm::PeerTaskRunUpdated{run}); }));
  }
  return sources;
}

// The peer port's address: `bind` and the cluster's peer port. A loopback `bind` keeps the
// peer port on the loopback too: an operator who keeps the node local keeps its peer port local.
Result<asio::ip::tcp::endpoint> peer_address(const config::DaemonConfig& config, std::uint16_t peer_port) {
  auto at = config::peer_listen_addr(config, peer_port);
  if (!at) return at;
  // The loopback address is returned either way; the loop only looks for a configured peer that
  // makes a warning worthwhile. `config.cluster` must be set here.
  if (at->address().is_loopback()) {
    for (const auto& peer : config.cluster->peers) {
      auto host = std::string(cluster_bridge::address_host(peer));
      // `make_address` does not accept the brackets of an IPv6 literal. For "[::1]", five
      // characters long, `substr(1, 3)` leaves "::1".
      if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
      boost::system::error_code ec;
      auto ip = asio::ip::make_address(host, ec);
      // A host name does not parse as an address and is counted as remote; it is not resolved
      // here, so even "localhost" leads to the warning.
      if (ec || !ip.is_loopback()) {
        start_log().warn("peer port bound to loopback: remote peers cannot reach this node", {kv("peer", peer)});
        // One such peer is enough; the warning is not repeated for the others.
        break;
      }
    }
  }
  return at;
}

}  // namespace

// Setting the newer variable to an empty text is a way to switch the override off: the first test
// finds no text, the second sees that the variable exists, and the older name is not consulted.
std::optional<std::string> advertise_address_override() {
  if (auto v = env_text("WENDRO_ADVERTISE_ADDRESS")) return v;
  // Only an unset variable falls back to the older name; an empty one means no override.
  if (std::getenv("WENDRO_ADVERTISE_ADDRESS")) return std::nullopt;
  return env_text("ZAPHD_ADVERTISE_ADDRESS");
}

std::string choose_advertise_address(const std::optional<std::string>& override_text,
                                     const std::vector<std::string>& advertise_addresses,
                                     const std::vector<std::string>& local_addresses, std::uint16_t client_port) {
  // Used word for word: the client port is not appended, so an override has to carry its own port
  // if one is wanted.
  if (override_text && !override_text->empty()) return *override_text;
  if (!advertise_addresses.empty()) {
    const auto& first = advertise_addresses.front();
    // Only the host part is kept and the client port is put behind it: "node-a:9000" with client
    // port 8080 becomes "node-a:8080".
    return net::host_port_text(cluster_bridge::address_host(first), client_port);
  }
  std::string host = "127.0.0.1";
  for (const auto& a : local_addresses)
    if (a != "127.0.0.1") {
      host = a;
      break;
    }
  return net::host_port_text(host, client_port);
}

// Creates the node and loads its pins, members, removed nodes and controllers, but neither listens
// nor dials. The caller does both later, so trust data is in place before the first link.
// `config.cluster` must be set, as it is read without a check.
Result<std::shared_ptr<cluster::ClusterNode>> start_cluster_node(const asio::any_io_executor& control,
                                                                 const config::DaemonConfig& config,
                                                                 const config::ClusterSettings& settings, NodeMetadata metadata,
                                                                 const identity::IdentityKeyPair& own,
                                                                 const std::vector<cluster_bridge::PinnedPeer>& pinned) {
  // The node id comes from the settings and stays the same across restarts, while the instance id
  // is new for each call.
  cluster::PeerTransportSettings transport{
      .node_id = settings.node_id,
      .identity = own,
      .instance_id = Uuid::v4(),
      .metadata = std::move(metadata),
  };
  cluster::ClusterNodeOptions options;
  for (const auto& entry : settings.peer_nodes) options.configured_peers.push_back(cluster_bridge::wire_peer_entry(entry));
  auto created = cluster::ClusterNode::create(control, std::move(transport), std::move(options));
  if (!created) return created;
  auto node = *created;
  std::map<Uuid, cluster::IdentityPin> pins;
  // A pin without an update time gets 0. If a node id is listed twice, the later entry replaces
  // the earlier one.
  for (const PinnedPeer& p : pinned) pins[p.node_id] = {p.key, p.updated_at.value_or(0)};
  node->transport().update_identity_pins(pins);
  for (const auto& member : config.cluster->members)
    node->transport().add_member(cluster::member_record_from_wire(cluster_bridge::wire_member(member)));
  // The config's list may also hold entries whose `removed` flag is off; only the flagged ones are
  // passed on as removed.
  std::set<Uuid> removed;
  for (const auto& r : config.cluster->removed_nodes)
    if (r.removed) removed.insert(r.node_id);
  node->transport().set_removed(std::move(removed));
  node->state().set_controllers(config::configured_id_set(config));
  if (auto own_address = cluster_bridge::own_peer_address(*config.cluster)) node->transport().add_own_address(*own_address);
  return node;
}

void spawn_cluster_bridge(const asio::any_io_executor& executor, std::shared_ptr<cluster_bridge::ClusterBridge> bridge) {
  spawn_logged(executor, "cluster bridge", cluster_bridge::run_cluster_bridge(std::move(bridge)));
}

// Any error before the end returns without a node in `s` or in the server state, since both are
// filled in only after the last step that can fail. The admission, the file checks and the store
// reads go to the blocking pool so that the start-up task is not held up.
asio::awaitable<Result<void>> start_cluster_mode(RunContext& ctx, Startup& s) {
  // A config that does not call for a cluster is a success, not an error: the daemon goes on
  // without a node.
  if (!is_cluster_start(*s.config)) co_return Result<void>{};
  auto& pool = *ctx.blocking;
  auto& shared = *s.state->shared_config;
  const auto& own_key = s.identity->pair;
  auto admitted = co_await run_blocking(pool, [&] { return admit_pinned_members(shared, s.config->config_path, own_key); });
  if (!admitted) co_return std::unexpected(admitted.error());
  // Taken after the admission, so it holds the members just added; a snapshot from before would
  // start the node without them.
  const auto config = shared.snapshot();
  auto settings = config::cluster_settings_from_config(*config->cluster, config->display_name);
  if (!settings) co_return std::unexpected(settings.error());
  auto pinned = cluster_bridge::pinned_peers_from_settings(settings->peer_nodes);
  if (!pinned) co_return std::unexpected(pinned.error());

  std::vector<std::string> local_addresses;
  {
    // The addresses are copied out so that the lock is released before the next `co_await`; a
    // shared lock held over a suspension could be released on another thread.
    std::shared_lock lock(s.services->local_addresses->mutex);
    local_addresses = s.services->local_addresses->addresses;
  }
  const auto advertise =
      choose_advertise_address(advertise_address_override(), settings->advertise_addresses, local_addresses, config->port);
  auto metadata = node_metadata(*config, *settings, advertise, local_addresses, s.services->build_date);
  // A few file checks: off the start-up task.
  auto staged = co_await run_blocking(pool, [] { return std::pair{count_client_artifacts(), staged_daemon_platforms()}; });
  metadata.client_artifact_count = static_cast<std::uint32_t>(staged.first);
  metadata.daemon_platforms = std::move(staged.second);
  // Logged before the metadata is moved into the node below.
  start_log().info("artifacts staged for self-update flow",
                   {kv("client_artifact_count", metadata.client_artifact_count),
                    kv("daemon_platforms", fmt::format("{}", metadata.daemon_platforms))});
  auto created = start_cluster_node(ctx.runtimes->control->handle(), *config, *settings, std::move(metadata), own_key, *pinned);
  if (!created) co_return std::unexpected(created.error());
  auto node = *created;

  // The store's reads off the start-up task; when they fail, the projects alone are seeded.
  OwnRecords own;
  // Without a database `own` stays empty, and the projects in memory are still seeded.
  if (s.db) {
    auto loaded = co_await run_blocking(pool, [&] { return load_own_records(*s.db); });
    if (loaded) own = std::move(*loaded);
    else start_log().warn("could not read this node's replicated records to seed the cluster state",
                          {kv("error", loaded.error().to_string())});
  }
  {
    // Seeding finishes inside this block without suspending. It also comes before the peer port
    // opens, so the first peer to link already finds this node's records in the state.
    std::shared_lock lock(*s.state->projects_lock);
    seed_own_records(node->state(), *s.state->projects, own);
  }

  // An address that cannot be formed or a port that cannot be bound ends the cluster start with an
  // error; at this point no session has been attached and no peer dialled.
  auto at = peer_address(*config, settings->peer_port);
  if (!at) co_return std::unexpected(at.error());
  auto bound = node->transport().start_peer_server(*at);
  if (!bound) co_return std::unexpected(bound.error());
  start_log().info("cluster peer server started",
                   {kv("peer_bind", net::address_port_text(at->address(), settings->peer_port))});

  // Must come before the revived sessions are announced below: those announcements go through the
  // session manager, which has to know the node by then.
  cluster_bridge::attach_cluster(*s.sessions, node);
  // The run function waited for the restore before a cluster start.
  const auto& restored = s.restore->run();
  // Awaited, so the removal marks are applied before this node starts dialling.
  co_await tombstone_dead_sessions(*node, restored.ghosts);
  reannounce_held_sessions(*s.sessions, restored.reattached);

  // The start notification: the loop runs and dials every configured address.
  node->start();

  // The bridge and the two tasks after it are spawned, not awaited; they run on while this
  // function goes on to finish the start.
  auto bridge = cluster_bridge_for(ctx, s, node);
  spawn_cluster_bridge(ctx.io, std::move(bridge));
  // The state is passed on as a weak pointer, and the task drops its own reference to the node at
  // once, so it keeps neither of them alive.
  spawn_logged(ctx.io, "node status announcer", node_status_announcer(s.state, node, ctx.data_dir));
  spawn_logged(ctx.io, "cluster broadcast fan-out",
               cluster_bridge::cluster_broadcast_fanout(node, settings->node_id, broadcast_sources(*s.state)));
  start_log().info("cluster mode enabled",
                   {kv("node_id", settings->node_id.to_string()), kv("peers", fmt::format("{}", settings->peers))});
  start_forge_relays(*s.state, node, ctx.io);
  // The server state gets its copy first, because the next line moves `node` away; nothing after
  // that may use it.
  s.state->cluster_node = node;
  s.cluster_node = std::move(node);
  // Gets only the server state, so it has to run once `cluster_node` is set there.
  resume_agent_workspace_fetches(*s.state);
  co_return Result<void>{};
}

}  // namespace wendro::daemon
