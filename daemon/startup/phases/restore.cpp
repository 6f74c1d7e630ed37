// The start-up step that restores the previous run: its store rows, the projects, the teams and
// the default session user, and the held sessions' re-attaches made ready.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/session/identity/default_session_user.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// The cluster section's node id, when there is one.
std::optional<Uuid> local_node_id(const config::DaemonConfig& config) {
  if (!config.cluster) return std::nullopt;
  return config.cluster->node_id;
}

}  // namespace

// The previous run's store rows, then the projects, the teams and the default session user; the
// held sessions' re-attaches run on while the daemon begins to answer.
asio::awaitable<void> restore_previous_state(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  auto local_node = local_node_id(settings);
  auto loaded = co_await load_previous_run(pool, *s.db, local_node);
  auto load = std::make_shared<PreviousRunLoad>(std::move(loaded));
  s.agents_with_session = load->agents_with_session;
  s.conversation_ids = load->conversation_ids;
  s.projects = co_await restore_projects(pool, *s.db);
  s.teams = co_await restore_teams(pool, *s.db, *s.sessions);
  s.default_user = co_await run_blocking(pool, [&] {
    return settle_default_session_user(settings.default_session_user, s.projects, cluster_node_id(settings),
                                       system_account_check());
  });

  prepare_reattach(ctx, s, std::move(load));
}

}  // namespace wendro::daemon
