// The daemon configuration edited for a peer's change: under the writer lock, saved with its
// origin, then made the live copy.

#include <boost/asio/thread_pool.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

asio::awaitable<Result<bool>> edit_cluster_section(ClusterBridge& services, std::string reason,
                                                   std::function<bool(config::ClusterSection&)> change) {
  co_return co_await edit_config(services, std::move(reason), [&](config::DaemonConfig& config) {
    return config.cluster && change(*config.cluster);
  });
}

asio::awaitable<Result<bool>> edit_config(ClusterBridge& services, std::string reason,
                                          std::function<bool(config::DaemonConfig&)> change) {
  auto& shared = *services.config;
  const auto& path = services.config_path;
  co_return co_await run_blocking(*services.blocking, [&]() -> Result<bool> {
    std::lock_guard writer(shared.writer_mutex());
    auto current = shared.snapshot();
    auto next = std::make_shared<config::DaemonConfig>(*current);
    if (!change(*next)) return false;
    auto origin = reason.empty() ? history::daemon_change_origin() : history::ChangeOrigin{.actor = "peer", .reason = reason};
    if (auto saved = config::save_config_with_origin(path, *next, origin); !saved) return std::unexpected(saved.error());
    shared.replace(std::move(next));
    return true;
  });
}

}  // namespace wendro::daemon::cluster_bridge
