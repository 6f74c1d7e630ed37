#pragma once
// The client port's HTTP router: the route table with its methods, the CORS layer on
// "/identify" and "/notifications", and the browser-origin guard on the sensitive routes. The
// server core's own routes are in daemon/server/http/routes/core_routes.cpp; the others belong to the parts of the daemon
// that hand them in.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/warn_throttle.hpp"
#include "daemon/server/http/message.hpp"
#include "daemon/server/http/routes/origin.hpp"

namespace wendro::config {
class SharedConfig;
}  // namespace wendro::config

namespace wendro::daemon::server {

// The path parameters of a route ({kind}, {platform}, {*rest}) in order.
using Params = std::vector<std::string>;
// A route handler: a coroutine, so that it can wait for the store (run_blocking) without
// holding up the event loop, and stream its body (Response::stream).
using Handler = std::function<boost::asio::awaitable<Response>(const Request&, const Params&)>;

// What the server core's own routes read.
struct RouterState {
  std::shared_ptr<const AllowedOrigins> origins;
  std::string identity_hex;                      // node identity public key
  std::shared_ptr<config::SharedConfig> config;  // "/identify" shows its display name; none: no name
  std::shared_ptr<std::atomic<bool>> draining;
};

// The handlers that other parts of the daemon own. Any left empty answer 404.
struct RouteHandlers {
  Handler ws;  // empty: answers 503 while draining, else 501 until the upgrade is built
  Handler notifications;
  Handler metrics;
  Handler client_download;
  Handler azure_devops_plugin;
  Handler watch_api;
};

class Router {
 public:
  boost::asio::awaitable<Response> handle(const Request& request) const;
  // The largest body the request's route takes, from its method and path (0: none).
  std::size_t body_limit(const Request& head) const;
  // The answer to a request refused before it was read whole (`status`, such as 413), for the
  // routes whose clients read a body on every answer (the watch API's JSON error); none: the
  // bare status.
  std::optional<Response> refusal(const Request& head, unsigned status) const;
  struct Route;  // one entry of the route table (defined with the router)

 private:
  friend Router build_client_router(RouterState state, RouteHandlers handlers);
  std::shared_ptr<const std::vector<Route>> routes_;
  std::shared_ptr<const RouterState> state_;
  std::shared_ptr<WarnThrottle> refusals_;  // the refused-origin warnings
};

Router build_client_router(RouterState state, RouteHandlers handlers = {});

}  // namespace wendro::daemon::server
