#pragma once
// The Azure DevOps request kinds as a client connection reaches them. The account list is
// answered on the receiving node; a save or delete is stored here and the whole list
// published to the peers; every other request goes to the node that serves its account now
// (this one, or a peer it is forwarded to with a 30 s time-out), served on the blocking pool.

#include <map>
#include <memory>
#include <optional>

#include "daemon/forge/azure_devops/service.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::forge {

// The account an Azure DevOps request names: the record's id for a save, `id` for a delete,
// `account_id` for the rest; none for the list and for other kinds.
std::optional<Uuid> azure_devops_request_account(const ClientMessage& request);

// `routed`: a client's request, carried to the serving node when that is another one; a
// request a peer forwarded here is served unrouted and never forwarded again.
boost::asio::awaitable<ServerMessage> handle_routed_azure_devops_request(std::shared_ptr<AzureDevopsService> service,
                                                                         const ClientMessage& request, bool routed);

// The unrouted handlers: what a standalone daemon serves and what peers' forwards are served with.
void add_azure_devops_handlers(daemon::server::HandlerTable& table, std::shared_ptr<AzureDevopsService> service);
// The routed handlers that replace them on a client connection of a clustered daemon.
void route_azure_devops_requests(std::map<ClientMessageKind, daemon::server::RequestHandler>& replacing,
                                 std::shared_ptr<AzureDevopsService> service);

}  // namespace wendro::forge
