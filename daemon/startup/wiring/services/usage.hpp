#pragma once
// Usage tracking on this node: its services over the node's store, sessions, projects,
// configuration and cluster, and its background loop.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/usage/usage_services.hpp"

namespace wendro::daemon {

struct ServerState;

// Builds the services and starts the background loop on `executor`; none without a database.
std::shared_ptr<const usage::UsageServices> start_usage(const boost::asio::any_io_executor& executor,
                                                        const std::shared_ptr<ServerState>& state);

// The services with the cluster's forwarder (null standalone); empty services when there are
// none, so that every request answers that this node has no database.
std::shared_ptr<const usage::UsageServices> usage_with_cluster(std::shared_ptr<const usage::UsageServices> services,
                                                               std::shared_ptr<server::PeerForwarder> forwarder);

}  // namespace wendro::daemon
