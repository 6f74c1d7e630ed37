#pragma once
// Starting in cluster mode: the node from the configuration's cluster section, its peer port,
// this node's sessions attached to it, and the bridge that applies what the node hears. A
// standalone start (the configuration names no peer, pinned node or member) does none of it.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/startup/start_steps.hpp"

namespace wendro::daemon {

// The address this node advertises: WENDRO_ADVERTISE_ADDRESS (else ZAPHD_ADVERTISE_ADDRESS)
// unchanged; else the host of the first advertise address with the client port; else the first
// local address that is not 127.0.0.1 (127.0.0.1 when there is none) with the client port.
std::string choose_advertise_address(const std::optional<std::string>& override_text,
                                     const std::vector<std::string>& advertise_addresses,
                                     const std::vector<std::string>& local_addresses, std::uint16_t client_port);
std::optional<std::string> advertise_address_override();

// After the shared state: builds and starts the node and its bridge, in the order the peers
// must see them. Ends the start on a malformed roster identity, a failed membership save or a
// peer port that cannot be bound.
boost::asio::awaitable<Result<void>> start_cluster_mode(RunContext& ctx, Startup& s);

}  // namespace wendro::daemon
