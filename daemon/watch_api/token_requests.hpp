#pragma once
// The node's watch tokens as clients manage them: create (the token text shown once), list and
// revoke. Each answers on the connected node and is never forwarded.

#include <memory>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/watch_api/watch_services.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::watch_api {

boost::asio::awaitable<Result<server_message::WatchTokenCreated>> handle_create_watch_token(
    const WatchServices& services, const client_message::CreateWatchToken& request);
boost::asio::awaitable<Result<server_message::WatchTokenList>> handle_list_watch_tokens(const WatchServices& services);
boost::asio::awaitable<Result<server_message::WatchTokenList>> handle_revoke_watch_token(
    const WatchServices& services, const client_message::RevokeWatchToken& request);

void add_watch_token_handlers(server::HandlerTable& table, std::shared_ptr<const WatchServices> services);

}  // namespace wendro::daemon::watch_api
