/*
 * Raises the restart flag at once and fires the restart callback after a delay on the daemon's
 * executor, doing nothing when the flag, callback or executor is absent.
 */
#include "daemon/cluster_formation/formation_services.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon::cluster_formation {

void schedule_daemon_restart(const FormationServices& services, std::chrono::milliseconds delay, std::string reason) {
  if (!services.restart_requested || !services.fire_restart || !services.executor) return;
  services.restart_requested->store(true);
  // The lambda holds its own clock, callback and reason and not the services reference, since it
  // runs on after this function has returned.
  spawn_logged(services.executor, "restart after cluster formation",
               [clock = services.clock, fire = services.fire_restart, delay, reason = std::move(reason)]() -> boost::asio::awaitable<void> {
                 co_await clock->wait_for(delay);
                 static const Log log("wendro_daemon::server::cluster_handlers");
                 log.info("restarting the daemon to apply the cluster configuration", {kv("reason", reason)});
                 fire();
               });
}

}  // namespace wendro::daemon::cluster_formation
