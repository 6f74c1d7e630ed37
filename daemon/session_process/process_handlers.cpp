#include "daemon/session_process/process_handlers.hpp"

#include "daemon/server/send_to_client.hpp"
#include "daemon/session_process/adopt.hpp"
#include "daemon/session_process/restart.hpp"

namespace wendro::daemon::session_process {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

namespace {

template <class Payload>
Payload take(const ClientMessage& request) {
  const Payload* payload = request.get<Payload>();
  return payload ? *payload : Payload{};
}

}  // namespace

void add_session_process_handlers(server::HandlerTable& table, std::shared_ptr<const ProcessServices> services) {
  table.add(K::AdoptSession, server::request_route(K::AdoptSession),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              co_return server::send_all_to_client(ctx.out,
                                                   adopt_session(*services, take<client_message::AdoptSession>(request)));
            });
  table.add(K::RestartPtyProcess, server::request_route(K::RestartPtyProcess),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              const auto restart = take<client_message::RestartPtyProcess>(request);
              auto replies = co_await restart_pty_process(*services, restart);
              co_return server::send_all_to_client(ctx.out, replies);
            });
}

}  // namespace wendro::daemon::session_process
