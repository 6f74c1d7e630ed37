// The first part of the cluster start: the settings, this node's metadata and the node itself,
// with the members admitted as the store opened (daemon/startup/cluster/start/members.cpp), not
// started yet.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/core/runtimes.hpp"
#include "daemon/startup/cluster/start.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

boost::asio::awaitable<Result<CreatedClusterNode>> create_cluster_node(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  auto& shared = *s.state->shared_config;
  const auto& own_key = s.identity->pair;
  // The pinned peers were admitted as the store opened (s.signed_members).
  const auto config = shared.snapshot();
  auto settings = config::cluster_settings_from_config(*config->cluster, config->display_name);
  if (!settings) co_return std::unexpected(settings.error());
  auto pinned = cluster_bridge::pinned_peers_from_settings(settings->peer_nodes);
  if (!pinned) co_return std::unexpected(pinned.error());

  std::vector<std::string> local_addresses;
  {
    std::shared_lock lock(s.services->local_addresses->mutex);
    local_addresses = s.services->local_addresses->addresses;
  }
  const auto advertise =
      choose_advertise_address(advertise_address_override(), settings->advertise_addresses, local_addresses, config->port);
  auto metadata =
      node_metadata(*config, *settings, advertise, local_addresses, s.services->build_date, identity::public_key_hex(own_key));
  // A few file checks: off the start-up task.
  auto staged = co_await run_blocking(pool, [] { return std::pair{count_client_artifacts(), staged_daemon_platforms()}; });
  metadata.client_artifact_count = static_cast<std::uint32_t>(staged.first);
  metadata.daemon_platforms = std::move(staged.second);
  start_log().info("artifacts staged for self-update flow",
                   {kv("client_artifact_count", metadata.client_artifact_count),
                    kv("daemon_platforms", fmt::format("{}", metadata.daemon_platforms))});
  auto created = start_cluster_node(ctx.runtimes->control->handle(), *config, *settings, std::move(metadata), own_key, *pinned, s.signed_members);
  if (!created) co_return std::unexpected(created.error());
  // Hellos prove the token as it stands when they are sent: a rotation needs no hand-over here.
  (*created)->transport().set_cluster_token_source([weak = std::weak_ptr<config::SharedConfig>(s.state->shared_config)] {
    cluster::ClusterTokenView view;
    auto shared = weak.lock();
    auto current = shared ? shared->snapshot() : nullptr;
    if (!current || !current->cluster) return view;
    view.token = current->cluster->cluster_token;
    view.rotated_at = current->cluster->cluster_token_rotated_at.value_or(0);
    return view;
  });
  co_return CreatedClusterNode{config, std::move(*settings), std::move(*created)};
}

}  // namespace wendro::daemon
