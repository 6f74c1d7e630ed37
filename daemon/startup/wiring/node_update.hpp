#pragma once
// The node's update services built from the server state: the staged swap is handed to the
// entry (util/self_replace), which performs it once the run has stopped serving.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/node_update/artifact_downloads.hpp"
#include "daemon/node_update/self_update.hpp"

namespace wendro::daemon {

struct ServerState;

std::shared_ptr<node_update::NodeUpdateServices> build_node_update_services(ServerState& state);
std::shared_ptr<const node_update::DownloadServices> download_services(const ServerState& state);

// The background update check and the automatic install, on the main loop.
void start_auto_update_tasks(boost::asio::any_io_executor loop, const ServerState& state);

// Blocking, at start-up: a staged daemon an interrupted update left is removed, and the
// co-located client is put in place from the verified staged build.
void prepare_node_update_files();

}  // namespace wendro::daemon
