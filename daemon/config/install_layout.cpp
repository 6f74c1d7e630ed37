/*
 * Turns an optional config file override into the pair of paths the daemon runs with. The config
 * path is resolved before the data directory, and the first failure is returned unchanged.
 */
#include "daemon/config/install_layout.hpp"

#include "daemon/paths.hpp"

namespace wendro::config {

Result<InstallLayout> resolve_layout(const std::optional<std::filesystem::path>& config_override) {
  std::vector<std::string> args;
  if (config_override) args = {"--config", config_override->string()};
  auto config = daemon::daemon_config_path(args);
  if (!config) return std::unexpected(config.error());
  auto data = daemon::data_dir();
  if (!data) return std::unexpected(data.error());
  return InstallLayout{std::move(*config), std::move(*data)};
}

}  // namespace wendro::config
