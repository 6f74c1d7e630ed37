#pragma once
// The one dispatcher of a decoded, authorized client request: refuses what a connection may
// not ask at this point (handshake kinds, internal daemon kinds), reports a request that
// should never reach it, answers the connection-state kinds itself, refuses node-targeted
// kinds a standalone node cannot forward, and hands everything else to its kind's handler.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::server {

struct DispatchServices {
  std::shared_ptr<const HandlerTable> handlers = std::make_shared<HandlerTable>();
  std::string daemon_version;
  // Raises the daemon's last-user-activity time to now; never moves it back.
  std::function<void()> note_user_activity = [] {};
  PeerForwarder* cluster = nullptr;  // none on a standalone node
  // A team member's file requests, served in the member's own file worker; empty: refused.
  std::function<boost::asio::awaitable<std::vector<ServerMessage>>(const MemberIdentity&, ClientMessage)> member_files;
};

// The text for a request kind this node does not understand, from the dispatcher's side
// (where neither the request's type nor the client's version is known).
std::string unsupported_request_message(std::string_view daemon_version);

// Replies go out through `ctx.out` before it returns; an error is for the caller to answer as
// one `error` carrying its outermost message.
boost::asio::awaitable<Result<void>> handle_client_message(const DispatchServices& services, RequestContext ctx,
                                                           ClientMessage request);

// handle_client_message in two halves, for a caller that serves many requests and would
// rather not start a task for those that need no wait: the first answers what it can at once
// (its outcome) or leaves the request to the second (none), which must then be awaited.
std::optional<Result<void>> dispatch_at_once(const DispatchServices& services, const RequestContext& ctx,
                                             const ClientMessage& request);
boost::asio::awaitable<Result<void>> dispatch_awaited(const DispatchServices& services, RequestContext ctx,
                                                      ClientMessage request);

}  // namespace wendro::daemon::server
