#include "daemon/session_control/io_message.hpp"

#include "daemon/session_control/claim_routing.hpp"
#include "daemon/session_control/claims.hpp"
#include "daemon/session_control/remote_pty_input.hpp"
#include "daemon/session_control/terminal_input.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_control {

namespace asio = boost::asio;
namespace cm = client_message;

namespace {

// Locally served input marks its session's project active, whether it was written or refused.
std::vector<ServerMessage> with_project_touched(const ControlServices& services, const Uuid& session_id,
                                                std::vector<ServerMessage> replies) {
  if (services.touch_project_activity)
    if (auto touched = services.touch_project_activity(session_id)) replies.push_back(std::move(*touched));
  return replies;
}

asio::awaitable<std::vector<ServerMessage>> claim(const ControlServices& services, cm::ClaimSession request,
                                                  const IoCaller& caller) {
  ClaimRequest decided{.session_id = request.session_id,
                       .client_name = request.client_name ? std::move(request.client_name) : caller.client_name,
                       .connection_id = request.connection_id.value_or(caller.connection_id),
                       .reclaim_connection_ids = std::move(request.reclaim_connection_ids),
                       .force = request.force,
                       .holder = std::move(request.holder)};
  const Uuid session_id = decided.session_id;
  const std::string connection_id = decided.connection_id;
  auto replies = co_await route_client_claim(services, std::move(decided));
  co_return shape_claim_replies(session_id, connection_id, std::move(replies));
}

// The request as it travels: this connection's id, whatever the client wrote.
asio::awaitable<std::optional<std::vector<ServerMessage>>> input_on_another_node(const ControlServices& services,
                                                                                const cm::SendPtyInput& input,
                                                                                const IoCaller& caller) {
  cm::SendPtyInput travelling = input;
  travelling.connection_id = caller.connection_id;
  const ClientMessage request = ClientMessage::make(std::move(travelling));
  auto forwarded = co_await server::forward_to_session_owner(services.owner_routing, request, input.session_id);
  if (forwarded) co_return forwarded;
  co_return co_await server::probe_peers_for_session_owner(services.owner_routing.cluster.get(), request,
                                                           input.session_id);
}

asio::awaitable<std::vector<ServerMessage>> pty_input(const ControlServices& services, const cm::SendPtyInput& input,
                                                      const IoCaller& caller) {
  std::string bytes(input.data.bytes.begin(), input.data.bytes.end());
  // A session that runs on another node is typed into there; nothing is touched here.
  auto remote = co_await send_pty_input_to_owner(*services.sessions, input.session_id, bytes, caller.connection_id);
  if (remote) co_return std::move(*remote);
  if (!services.sessions->session_is_live(input.session_id)) {
    // No direct send took it: the owner by request forwarding, then whichever peer runs it.
    auto routed = co_await input_on_another_node(services, input, caller);
    if (routed) co_return std::move(*routed);
  }
  auto replies = send_pty_input(*services.sessions, input.session_id, std::move(bytes), caller.connection_id);
  co_return with_project_touched(services, input.session_id, std::move(replies));
}

asio::awaitable<std::vector<ServerMessage>> prompt_input(const ControlServices& services, const cm::SendInput& input,
                                                         const IoCaller& caller) {
  // The first prompt starts the session's agent program: a blocking start.
  auto replies = co_await run_blocking(*services.blocking, [&] {
    return send_input(*services.sessions, input.session_id, input.input, caller.connection_id);
  });
  co_return with_project_touched(services, input.session_id, std::move(replies));
}

std::vector<ServerMessage> resize(const ControlServices& services, const cm::ResizePty& request, const IoCaller& caller) {
  ResizeRequest r{.session_id = request.session_id,
                  .request_id = request.request_id,
                  .rows = request.rows,
                  .cols = request.cols,
                  .connection_id = caller.connection_id};
  return handle_resize_pty(*services.sessions, r);
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> handle_io_message(const ControlServices& services, ClientMessage request,
                                                              IoCaller caller) {
  if (const auto* input = request.get<cm::SendInput>()) co_return co_await prompt_input(services, *input, caller);
  if (const auto* input = request.get<cm::SendPtyInput>()) co_return co_await pty_input(services, *input, caller);
  if (const auto* size = request.get<cm::ResizePty>()) co_return resize(services, *size, caller);
  if (const auto* asked = request.get<cm::ClaimSession>()) co_return co_await claim(services, *asked, caller);
  co_return std::vector<ServerMessage>{server::error_reply("not an input request")};
}

}  // namespace wendro::daemon::session_control
