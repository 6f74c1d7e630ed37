#pragma once
// Opens the connection of a daemon-bound command to its resolved target: the first node of
// the target's list that answers, else the one address (pinned to the local daemon's identity
// when its access file names that address), then prints the "Connected to" banner.

#include <string>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/connection/target.hpp"

namespace wendro::client {

Task<Result<DaemonConnection>> connect_target(const ConnectionTarget& target, const std::string& token,
                                              const Console& console);

}  // namespace wendro::client
