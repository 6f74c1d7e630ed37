#pragma once
// The GitHub request kinds as a client connection reaches them. The account-list requests are
// answered on the receiving node; every other request goes to the node that serves its account
// now (this one, or a peer it is forwarded to with a 30 s time-out), where the account service
// answers it on the blocking pool. A standalone daemon serves everything here.

#include <map>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/forge/github/service.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::forge {

// `routed`: a client's request, carried to the serving node when that is another one. A
// request a peer forwarded here is served unrouted: it is never forwarded again (only the App
// copy makes its one new request for the target account), and a save that would move an
// account's host list is refused unless this node is in the stored host list.
boost::asio::awaitable<ServerMessage> handle_github_request(std::shared_ptr<GithubService> service, const ClientMessage& request,
                                                            bool routed);

// A request served here by the account service, on the blocking pool (a peer forwarded it, or
// this node serves the account).
boost::asio::awaitable<ServerMessage> handle_forwarded_github_request(std::shared_ptr<GithubService> service,
                                                                      const ClientMessage& request);
// A save a peer forwarded (or any save of a standalone daemon): refused with "only a node in
// the account's host list may change it" when it would move the host list and this node is
// outside the stored one.
boost::asio::awaitable<ServerMessage> serve_forwarded_account_save(std::shared_ptr<GithubService> service,
                                                                   const ClientMessage& request);
// On the source account's serving node: the source's App handed to the target account as a new
// set-up request routed by the target (the key never passes through a client).
boost::asio::awaitable<ServerMessage> serve_copy_github_app(std::shared_ptr<GithubService> service, const ClientMessage& request);

// The unrouted handlers: what a standalone daemon serves and what peers' forwards are served with.
void add_github_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GithubService> service);
// The routed handlers that replace them on a client connection of a clustered daemon.
void route_github_requests(std::map<ClientMessageKind, daemon::server::RequestHandler>& replacing,
                           std::shared_ptr<GithubService> service);

}  // namespace wendro::forge
