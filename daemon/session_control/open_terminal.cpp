#include "daemon/session_control/new_session.hpp"

// Sessions made on the services' session loop: the terminal a client opens, and the task that
// serves a `new_session` request off the connection's loop.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_control {

namespace asio = boost::asio;

// Creates the session on the services' session loop, which outlives every connection (a held
// terminal's link stays on the loop it was made on), and resumes the request where it ran.
asio::awaitable<Result<SessionInfo>> create_on_session_loop(const ControlServices& services, session::CreateSessionRequest create) {
  auto creating = session::create_plain_session(*services.sessions, std::move(create), *services.blocking);
  if (!services.session_loop) co_return co_await std::move(creating);
  const auto here = co_await asio::this_coro::executor;
  if (here == services.session_loop) co_return co_await std::move(creating);
  co_return co_await asio::co_spawn(services.session_loop, std::move(creating), asio::use_awaitable);
}

namespace {

std::vector<ServerMessage> refuse(std::string message) { return {server::error_reply(std::move(message))}; }

// The request's work and its answer, where they run (the session loop): the reply leaves from
// where the session was made instead of first crossing back to the connection's loop.
asio::awaitable<Result<void>> answer_new_session(const ControlServices& services, client_message::NewSession request,
                                                 server::ClientOutbound out, bool hears_broadcast) {
  auto replies = co_await new_session(services, std::move(request));
  for (const auto& reply : replies) {
    if (const auto* created = reply.get<server_message::SessionCreated>(); created && services.session_created) {
      services.session_created(created->session);
      if (hears_broadcast) continue;
    }
    if (auto sent = server::send_to_client(out, reply); !sent) co_return sent;
  }
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> run_new_session_offloop(const ControlServices& services,
                                                      client_message::NewSession request,
                                                      server::ClientOutbound out, bool hears_broadcast) {
  auto answering = answer_new_session(services, std::move(request), std::move(out), hears_broadcast);
  if (!services.session_loop) co_return co_await std::move(answering);
  co_return co_await asio::co_spawn(services.session_loop, std::move(answering), asio::use_awaitable);
}

asio::awaitable<std::vector<ServerMessage>> open_terminal(const ControlServices& services,
                                                          client_message::OpenTerminal request) {
  auto& sessions = *services.sessions;
  const std::string command = request.command.empty() ? session::platform_default_shell() : request.command;
  session::CreateSessionRequest create{.name = request.name,
                                       .working_dir = request.working_dir,
                                       .command = command,
                                       .arguments = request.args};
  auto created = co_await create_on_session_loop(services, std::move(create));
  if (!created) co_return refuse(created.error().to_string());
  SessionInfo info = std::move(*created);
  info.kind = TerminalKind{TerminalKind::Shell{.command = command, .args = request.args}};
  if (auto session = sessions.find_session(info.id)) {
    session->with_state([&](session::SessionState& st) { st.info.kind = info.kind; });
  }
  if (services.session_created) services.session_created(info);
  co_return std::vector<ServerMessage>{ServerMessage::make(server_message::TerminalOpened{std::move(info)})};
}

}  // namespace wendro::daemon::session_control
