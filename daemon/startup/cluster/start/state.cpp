// This node's records read off the start-up task for the seeding of the cluster state
// (daemon/startup/cluster/start/seed.cpp).

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/startup/cluster/factory_peers.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

boost::asio::awaitable<void> seed_cluster_state(RunContext& ctx, Startup& s, cluster::ClusterNode& node) {
  auto& pool = *ctx.blocking;
  // The store's reads off the start-up task; when they fail, the projects alone are seeded.
  OwnRecords own;
  if (s.db) {
    auto loaded = co_await run_blocking(pool, [&] { return load_own_records(*s.db); });
    if (loaded) own = std::move(*loaded);
    else start_log().warn("could not read this node's replicated records to seed the cluster state",
                          {kv("error", loaded.error().to_string())});
    auto teams = co_await run_blocking(pool, [&] { return load_own_local_teams(*s.db); });
    if (teams) own.local_teams = std::move(*teams);
    else start_log().warn("failed to load local teams from database", {kv("error", teams.error().to_string())});
  }
  // The teams the previous run left, as the team services restored them.
  if (s.state->session_teams) own.teams = session_team::all_teams(*s.state->session_teams);
  {
    std::shared_lock lock(*s.state->projects_lock);
    seed_own_records(node.state(), *s.state->projects, own);
  }
  // The factory's records, so a peer that links later still learns of them.
  if (s.state->factory) {
    auto changes = co_await run_blocking(pool, [&] { return factory_seed_changes(*s.state->factory); });
    if (!changes) start_log().warn("could not read the factory's records to seed the cluster state", {kv("error", changes.error().to_string())});
    else
      for (auto& change : *changes) node.state().apply_mutation(std::move(change));
  }
}

}  // namespace wendro::daemon
