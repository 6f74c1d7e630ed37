#include "daemon/server/dispatch/forward/forwarded_history.hpp"

#include "protocol/client_message/agents/agents.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;
namespace cm = client_message;
using K = ClientMessageKind;

RequestHandler handle_forwarded_history_request(RequestHandler local, const Uuid& this_node) {
  return [local = std::move(local), node = this_node.to_string()](RequestContext ctx,
                                                                 ClientMessage request) -> asio::awaitable<Result<void>> {
    if (auto* list = request.payload.get<cm::ListChangeHistory>()) list->node_id = node;
    else if (auto* get = request.payload.get<cm::GetChangeEntry>()) get->node_id = node;
    else if (auto* restore = request.payload.get<cm::RestoreChange>()) restore->node_id = node;
    co_return co_await local(ctx, std::move(request));
  };
}

std::map<ClientMessageKind, RequestHandler> forwarded_history_handlers(const HandlerTable& table, const Uuid& this_node) {
  std::map<ClientMessageKind, RequestHandler> out;
  for (const K kind : {K::ListChangeHistory, K::GetChangeEntry, K::RestoreChange})
    if (const RequestHandler* local = table.find(kind)) out.emplace(kind, handle_forwarded_history_request(*local, this_node));
  return out;
}

}  // namespace wendro::daemon::server
