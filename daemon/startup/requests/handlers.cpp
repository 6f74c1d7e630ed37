/*
 * Builds the table that maps each kind of client request to its handler. The session handlers are
 * registered first, then the files and logs, then the agents and the other features, all into one
 * table that is returned when full. Handlers keep shared pointers to the services they use, so
 * they go on working after the dependency record passed in is gone. Session listing and history
 * are written out here, while the other kinds come from the features' own registration functions.
 */
#include "daemon/startup/requests/handlers.hpp"

#include "daemon/auth/account_rules.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/node_admin/handlers.hpp"
#include "daemon/node_update/node_update_handlers.hpp"
#include "daemon/session_history/history_requests.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "daemon/session_control/control_handlers.hpp"
#include "daemon/session_files/file_requests.hpp"
#include "daemon/session_process/process_handlers.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using server::RequestContext;

// Applies no account filter; the ListSessions handler below narrows its own list instead of using
// this message.
ServerMessage session_list_message(const SessionManager& sessions) {
  return ServerMessage::make(server_message::SessionList{sessions.list_session_infos()});
}

namespace {

// Both history kinds: answered in the session's order with its output, so that the delivery
// knows what the client already holds.
void add_history_handlers(server::HandlerTable& table, std::shared_ptr<SessionManager> sessions,
                          const RequestHandlerDeps& deps) {
  auto handler = [sessions, deps](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    // Checked first because the next line dereferences the pool.
    if (!deps.blocking) co_return fail("session history is not served on this node: it has no blocking pool");
    session_history::HistoryContext history{*sessions, deps.db, *deps.blocking};
    std::vector<ServerMessage> replies;
    if (const auto* page = request.get<client_message::GetSessionHistoryPage>()) {
      replies = co_await session_history::get_session_history_page(history, *page);
    } else {
      // Reached for any kind but the page request, and the pointer is not tested, so this handler
      // may be registered only for the two kinds in the loop below.
      replies = co_await session_history::get_session_history(history, *request.get<client_message::GetSessionHistory>());
    }
    co_return session_streams::send_history_replies(ctx.out, *deps.streams, ctx.connection_id, replies);
  };
  for (auto kind : {ClientMessageKind::GetSessionHistory, ClientMessageKind::GetSessionHistoryPage})
    table.add(kind, handler);
}

}  // namespace

std::shared_ptr<server::HandlerTable> build_request_handlers(
    std::shared_ptr<SessionManager> sessions, std::shared_ptr<const session_control::ControlServices> control,
    std::shared_ptr<const node_admin::NodeAdminServices> node_admin, RequestHandlerDeps deps) {
  // Shared rather than local because the agent messages are handed this table to run nested
  // requests through it.
  auto table = std::make_shared<server::HandlerTable>();
  session_control::add_session_control_handlers(*table, std::move(control));
  node_admin::add_node_admin_handlers(*table, std::move(node_admin));
  node_update::add_node_update_handlers(*table, deps.node_update, deps.downloads);
  table->on<ClientMessageKind::ListSessions>([sessions](RequestContext ctx) {
    auto infos = sessions->list_session_infos();
    // A session credential or a team member sees the sessions of its own accounts only.
    if (ctx.identity && !ctx.identity->is_admin()) {
      // Looked up once, at the first request that needs filtering, and kept for the life of the
      // process.
      static const std::string daemon_account = daemon_os_user();
      // With sessions run as ann, bob and ann, an identity that sees only ann is sent two entries.
      // A request with no identity, or an admin's, skips this and gets the whole list.
      std::erase_if(infos, [&](const SessionInfo& info) {
        return !identity_sees_account(*ctx.identity, info.run_as_user, daemon_account);
      });
    }
    return ServerMessage::make(server_message::SessionList{std::move(infos)});
  });
  session_streams::add_stream_handlers(*table, sessions, deps.streams);
  add_history_handlers(*table, sessions, deps);
  session_process::add_session_process_handlers(*table, deps.process);
  session_files::add_session_file_handlers(*table, deps.files);
  add_file_and_log_handlers(*table, deps);
  add_agent_and_feature_handlers(table, deps);
  return table;
}

}  // namespace wendro::daemon
