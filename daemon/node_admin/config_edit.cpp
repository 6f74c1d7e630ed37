#include "daemon/node_admin/config_edit.hpp"

#include "daemon/config/file/save.hpp"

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

SavedEdit edit_config_if_saved(const NodeAdminServices& services,
                               const std::function<std::optional<std::string>(config::DaemonConfig&)>& change,
                               const history::ChangeOrigin& origin) {
  SavedEdit out;
  if (!services.config) {
    config::DaemonConfig alone;
    out.refusal = change(alone);
    if (!out.refusal) out.installed = std::make_shared<const config::DaemonConfig>(std::move(alone));
    return out;
  }
  std::lock_guard writer(services.config->writer_mutex());
  auto next = std::make_shared<config::DaemonConfig>(*services.config->snapshot());
  out.refusal = change(*next);
  if (out.refusal) return out;
  if (!services.config_path.empty()) out.saved = config::save_config_with_origin(services.config_path, *next, origin);
  if (!out.saved) return out;
  out.installed = next;
  services.config->replace(out.installed);
  return out;
}

}  // namespace wendro::daemon::node_admin
