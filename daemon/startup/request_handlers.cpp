#include "daemon/startup/request_handlers.hpp"

#include "daemon/server/send_to_client.hpp"
#include "daemon/node_admin/node_admin_handlers.hpp"
#include "daemon/session_control/control_handlers.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using server::RequestContext;
using server::RequestRoute;

ServerMessage session_list_message(const SessionManager& sessions) {
  return ServerMessage::make(server_message::SessionList{sessions.list_session_infos()});
}

std::shared_ptr<server::HandlerTable> build_request_handlers(
    std::shared_ptr<SessionManager> sessions, std::shared_ptr<const session_control::ControlServices> control,
    std::shared_ptr<const node_admin::NodeAdminServices> node_admin) {
  auto table = std::make_shared<server::HandlerTable>();
  session_control::add_session_control_handlers(*table, std::move(control));
  node_admin::add_node_admin_handlers(*table, std::move(node_admin));
  table->add(ClientMessageKind::ListSessions, RequestRoute::runner,
             [sessions](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
               co_return server::send_to_client(ctx.out, session_list_message(*sessions));
             });
  return table;
}

}  // namespace wendro::daemon
