#pragma once
// The blocking part of a self-update (self_update.cpp runs it on the blocking pool): the
// manifest, the daemon and client pair downloaded and staged, and the other builds refreshed.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/node_update/self_update.hpp"

namespace wendro::daemon::node_update {

struct Staged {
  StagedUpdate update;
  std::string version;
  std::string warnings;
};

// Steps 3 to 16: everything but the flag and the restart. Blocking.
Result<Staged> stage_release(const NodeUpdateServices& s, const std::string& url, const std::optional<std::string>& token,
                             bool refresh);

// Restarts into the stage after the services' restart delay, so that the acknowledgement
// leaves first (staged_update_commit.cpp).
boost::asio::awaitable<void> restart_into_staged_update(std::shared_ptr<const NodeUpdateServices> s, StagedUpdate staged);

}  // namespace wendro::daemon::node_update
