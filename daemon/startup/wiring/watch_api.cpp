/*
 * Builds the watch API's service record in a coroutine: the key is loaded on the blocking pool,
 * then the rest is taken from the server state.
 */
#include "daemon/startup/wiring/watch_api.hpp"

#include <shared_mutex>

#include "daemon/startup/server_state.hpp"
#include "daemon/watch_api/route.hpp"
#include "util/run_blocking.hpp"
#include "daemon/db/projects/projects.hpp"

namespace wendro::daemon {

// The arguments are references and `state` is read after the wait, so the caller must keep them
// alive until this completes.
boost::asio::awaitable<std::shared_ptr<watch_api::WatchServices>> build_watch_services(
    boost::asio::thread_pool& blocking, const std::filesystem::path& data_dir, const ServerState& state) {
  auto services = std::make_shared<watch_api::WatchServices>();
  services->auth = co_await run_blocking(blocking, [&] { return watch_api::load_watch_auth(data_dir); });
  services->identity = state.identity;
  services->db = state.db;
  services->blocking = state.blocking ? state.blocking : &blocking;
  services->audit = state.audit_log;
  services->machine_names = watch_api::watch_machine_names();
  // Copies the names under a shared lock at each call, so callers see current projects and hold no
  // lock afterwards.
  services->project_names = [projects = state.projects, lock = state.projects_lock] {
    std::map<std::string, std::string> names;
    if (!projects || !lock) return names;
    std::shared_lock read(*lock);
    for (const auto& [id, row] : *projects) names.emplace(id, row.name);
    return names;
  };
  co_return services;
}

}  // namespace wendro::daemon
