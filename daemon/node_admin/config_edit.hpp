#pragma once
// One edit of the live configuration: under the writer lock, a copy is changed, saved to
// config.toml and installed. The edit stays installed when the save fails (the running node
// keeps what the client asked for); the caller decides what a failed save means for its answer.

#include <functional>

#include "daemon/config/daemon_config.hpp"
#include "daemon/node_admin/services.hpp"
#include "util/error.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon::node_admin {

// The installed configuration after the edit, and the save's outcome.
struct ConfigEdit {
  config::ConfigSnapshot installed;
  Result<void> saved;
};

ConfigEdit edit_config(const NodeAdminServices& services, const std::function<void(config::DaemonConfig&)>& change,
                       const history::ChangeOrigin& origin);

// An edit that is installed only once it is saved: `change` may refuse (its text, and nothing
// changes), and a failed save leaves the configuration as it was. `installed` is null unless
// the edit went in.
struct SavedEdit {
  config::ConfigSnapshot installed;
  std::optional<std::string> refusal;
  Result<void> saved;
};
SavedEdit edit_config_if_saved(const NodeAdminServices& services,
                               const std::function<std::optional<std::string>(config::DaemonConfig&)>& change,
                               const history::ChangeOrigin& origin);

}  // namespace wendro::daemon::node_admin
