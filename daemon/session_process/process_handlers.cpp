#include "daemon/session_process/process_handlers.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_process/adopt.hpp"
#include "daemon/session_process/restart.hpp"

namespace wendro::daemon::session_process {

namespace asio = boost::asio;
using server::RequestContext;

void add_session_process_handlers(server::HandlerTable& table, std::shared_ptr<const ProcessServices> services) {
  namespace cm = client_message;
  table.on<cm::AdoptSession>(
      [services](RequestContext, const cm::AdoptSession& request) { return adopt_session(*services, request); });
  table.on<cm::RestartPtyProcess>(
      [services](RequestContext, const cm::RestartPtyProcess& request) { return restart_pty_process(*services, request); });
}

}  // namespace wendro::daemon::session_process
