#include "daemon/node_admin/config_edit.hpp"

#include "daemon/config/config_save.hpp"

namespace wendro::daemon::node_admin {

ConfigEdit edit_config(const NodeAdminServices& services, const std::function<void(config::DaemonConfig&)>& change,
                       const history::ChangeOrigin& origin) {
  if (!services.config) {
    config::DaemonConfig alone;
    change(alone);
    return {std::make_shared<const config::DaemonConfig>(std::move(alone)), {}};
  }
  std::lock_guard writer(services.config->writer_mutex());
  auto next = std::make_shared<config::DaemonConfig>(*services.config->snapshot());
  change(*next);
  Result<void> saved;
  if (!services.config_path.empty()) saved = config::save_config_with_origin(services.config_path, *next, origin);
  config::ConfigSnapshot installed = next;
  services.config->replace(installed);
  return {std::move(installed), std::move(saved)};
}

}  // namespace wendro::daemon::node_admin
