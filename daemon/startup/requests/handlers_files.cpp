// The handlers of build_request_handlers after the sessions' own: the node's and projects'
// files, the client logs, supervision, agent shell commands, the notification feed and the
// change history, in that order. Apart from request_handlers.cpp: each half compiles the
// services records it builds.

#include <memory>

#include "daemon/change_history/change_requests.hpp"
#include "daemon/client_logs/client_log_requests.hpp"
#include "daemon/files/file_handlers.hpp"
#include "daemon/notification_feed/notification_feed.hpp"
#include "daemon/session_supervision/supervision_handlers.hpp"
#include "daemon/shell_commands/shell_handlers.hpp"
#include "daemon/startup/requests/handlers.hpp"

namespace wendro::daemon {

void add_file_and_log_handlers(server::HandlerTable& table, const RequestHandlerDeps& deps) {
  files::add_file_handlers(table, deps.file_access ? deps.file_access : std::make_shared<const files::FilesServices>());
  server::add_client_log_handlers(table, deps.connected_clients, deps.node_id, deps.cluster);
  session_supervision::add_supervision_handlers(table, deps.supervision);
  shell_commands::add_agent_shell_handlers(
      table, deps.agent_shell ? deps.agent_shell : std::make_shared<const shell_commands::AgentShellServices>());
  notification_feed::add_notification_feed_handlers(
      table, std::make_shared<const notification_feed::NotificationFeedServices>(
                  notification_feed::NotificationFeedServices{deps.db, deps.connected_clients, deps.blocking,
                                                              deps.cluster ? deps.node_id : std::nullopt}));
  change_history::add_change_history_handlers(
      table, deps.change_history ? deps.change_history : std::make_shared<const change_history::ChangeHistoryServices>());
}

}  // namespace wendro::daemon
