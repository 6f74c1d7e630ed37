#pragma once
// The GitLab request kinds as a client connection reaches them. The account list is answered
// on the receiving node; a save or delete is stored here and the whole list published to the
// peers; every other request goes to the node that serves its account now (this one, or a
// peer it is forwarded to with a 30 s time-out), where it is served on the blocking pool.

#include <map>
#include <memory>
#include <optional>

#include "daemon/forge/gitlab/service.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::forge {

// The account a GitLab request names: the record's id for a save, `id` for a delete,
// `account_id` for the rest; none for the list and for other kinds.
std::optional<Uuid> gitlab_request_account(const ClientMessage& request);

// `routed`: a client's request, carried to the serving node when that is another one; a
// request a peer forwarded here is served unrouted and never forwarded again.
boost::asio::awaitable<ServerMessage> handle_routed_gitlab_request(std::shared_ptr<GitlabService> service,
                                                                   const ClientMessage& request, bool routed);

// The unrouted handlers: what a standalone daemon serves and what peers' forwards are served with.
void add_gitlab_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GitlabService> service);
// The routed handlers that replace them on a client connection of a clustered daemon.
void route_gitlab_requests(std::map<ClientMessageKind, daemon::server::RequestHandler>& replacing,
                           std::shared_ptr<GitlabService> service);

}  // namespace wendro::forge
