// The order of the start-up steps after the instance lock, then serving.

#include "daemon/startup/cluster/start.hpp"
#include "daemon/startup/cluster/start/members.hpp"
#include "daemon/startup/phases/steps.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

// The start-up steps after the instance lock, in order, then serving.
asio::awaitable<Result<void>> start_and_serve(RunContext& ctx, PhaseTimer& phases) {
  Startup s;
  if (auto r = co_await load_configuration(ctx, s); !r) co_return r;
  phases.done("load_configuration");
  if (auto r = choose_listen_address(s); !r) co_return r;
  report_colocated_client(s);
  phases.done("choose_listen_address");
  if (auto r = co_await open_store_and_admit_members(ctx, s); !r) co_return r;
  phases.done("open_store");
  if (auto r = co_await start_features_and_sessions(ctx, s); !r) co_return r;
  phases.done("start_features_and_sessions");
  co_await restore_previous_state(ctx, s);
  phases.done("restore_previous_state");
  if (auto r = co_await create_services(ctx, s); !r) co_return r;
  phases.done("create_services");
  build_state(ctx, s);
  phases.done("build_state");
  // A cluster node seeds the peers with its sessions and tombstones the lost ones as it starts,
  // and peers read them without a request a gate could hold: it starts after the re-attaches.
  if (is_cluster_start(*s.config)) {
    begin_reattach(s);
    co_await s.restore->wait();
    phases.done("reattach_held_sessions");
  }
  if (auto r = co_await start_cluster_mode(ctx, s); !r) co_return r;
  if (s.cluster_node) phases.done("start_cluster_mode");
  co_await start_background_tasks(ctx, s);
  phases.done("start_background_tasks");
  if (auto r = co_await prepare_serving(ctx, s); !r) co_return r;
  phases.done("prepare_serving");
  co_return co_await serve_and_stop(ctx, s, phases);
}

}  // namespace wendro::daemon
