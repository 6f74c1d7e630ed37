#pragma once
// The twelve knowledge request kinds: each answered with exactly one reply, every failure a
// `knowledge_error`; the requests that change settings or back-ups answer the fresh AI set-up
// status of the node.

#include <map>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::knowledge {

// Any kind: a node without a store answers "no database on this node", another kind "not a
// knowledge request".
boost::asio::awaitable<ServerMessage> handle_knowledge_request(std::shared_ptr<const KnowledgeServices> services,
                                                               daemon::IdentityHandle caller, ClientMessage request);

void add_knowledge_handlers(daemon::server::HandlerTable& table, std::shared_ptr<const KnowledgeServices> services);

// A `get_ai_setup` or `fix_ai_setup` a peer forwarded here: served for this node whatever node
// it names, never carried on, under one fixed identity of the cluster link.
boost::asio::awaitable<ServerMessage> handle_forwarded_ai_setup_request(std::shared_ptr<const KnowledgeServices> services,
                                                                        ClientMessage request);
// The forwarded-path handlers of the two set-up kinds.
std::map<ClientMessageKind, daemon::server::RequestHandler> forwarded_ai_setup_handlers(
    std::shared_ptr<const KnowledgeServices> services);

}  // namespace wendro::knowledge
