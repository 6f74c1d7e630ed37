#pragma once
// The daemon's own agent requests (a scheduled send's message), routed as a client's would be:
// to the node that serves the agent. The cluster's request routing fills the slot once; the
// daemon's callers read it at each call, and with it empty serve the request here.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon {

class InternalAgentRequests {
 public:
  // Never fails: every failure is an `error` reply.
  using Route = std::function<boost::asio::awaitable<std::vector<ServerMessage>>(ClientMessage request)>;
  void fill(Route route) {
    std::lock_guard lock(mutex_);
    route_ = std::make_shared<const Route>(std::move(route));
  }
  std::shared_ptr<const Route> get() const {
    std::lock_guard lock(mutex_);
    return route_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Route> route_;
};

}  // namespace wendro::daemon
