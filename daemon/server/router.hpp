#pragma once
// The client port's HTTP router: the route table with its methods, the CORS layer on
// "/identify" and "/notifications", the browser-origin guard on the sensitive routes, and the
// "/health" and "/identify" handlers.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "daemon/server/origin.hpp"

namespace wendro::daemon::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// A route handler: the request and the path parameters ({kind}, {platform}, {*rest}) in order.
using Handler = std::function<Response(const Request&, const std::vector<std::string>& params)>;

// What the router's own handlers read.
struct RouterState {
  std::shared_ptr<const AllowedOrigins> origins;
  std::string identity_hex;                                // node identity public key
  std::function<std::optional<std::string>()> display_name;  // configured display name, if any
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
  Response handle(const Request& request) const;
  struct Route;  // one entry of the route table (defined with the router)

 private:
  friend Router build_client_router(RouterState state, RouteHandlers handlers);
  std::shared_ptr<const std::vector<Route>> routes_;
  std::shared_ptr<const RouterState> state_;
};

Router build_client_router(RouterState state, RouteHandlers handlers = {});

// The machine's host name, invalid UTF-8 replaced; none when it cannot be read.
std::optional<std::string> machine_host_name();

}  // namespace wendro::daemon::server
