#pragma once
// Registers the update and client-build requests with the server core.

#include <memory>

#include "daemon/node_update/artifact_downloads.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::node_update {

// Either may be null when only the kinds are listed.
void add_node_update_handlers(server::HandlerTable& table, std::shared_ptr<const NodeUpdateServices> updates,
                              std::shared_ptr<const DownloadServices> downloads);

}  // namespace wendro::daemon::node_update
