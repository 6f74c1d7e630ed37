#pragma once
// Time tracking on this node: its services over the database, the plugin registry and the
// cluster, and the sync loop that runs the node's connectors.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace wendro::daemon {

struct ServerState;
namespace time_tracking {
struct TimeServices;
}

// Built once serving is prepared (after the plugins); the loop starts on `executor`.
std::shared_ptr<time_tracking::TimeServices> start_time_tracking(const boost::asio::any_io_executor& executor,
                                                                 const ServerState& state);

}  // namespace wendro::daemon
