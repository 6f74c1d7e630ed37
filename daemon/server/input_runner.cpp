#include "daemon/server/input_runner.hpp"

#include "daemon/server/client_outbound.hpp"

#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "protocol/client_message/agents.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

asio::awaitable<void> run_claim(std::shared_ptr<InputRunnerHooks> hooks, std::shared_ptr<AsyncQueue<InputItem>> queue,
                                Uuid session, ClientMessage request) {
  auto replies = shape_claim_replies(session, hooks->connection_id, co_await hooks->claim(std::move(request)));
  for (auto& reply : replies) {
    if (!co_await hooks->send(std::move(reply))) break;
  }
  hooks->handled();
  (void)queue->try_push(InputItem{ClaimDone{session}});  // dropped once the runner has ended
}

}  // namespace

std::optional<Uuid> input_session_key(const ClientMessage& request) {
  switch (request.kind) {
    case K::SendInput: return request.get<client_message::SendInput>()->session_id;
    case K::SendPtyInput: return request.get<client_message::SendPtyInput>()->session_id;
    case K::ResizePty: return request.get<client_message::ResizePty>()->session_id;
    case K::ClaimSession: return request.get<client_message::ClaimSession>()->session_id;
    default: return std::nullopt;
  }
}

InputAdmission admit_input_request(InputQueues& queues, ClientMessage request) {
  using Kind = InputAdmission::Kind;
  auto key = input_session_key(request);
  if (!key) return {Kind::run_now, std::move(request)};
  if (auto it = queues.held.find(*key); it != queues.held.end()) {
    it->second.push_back(std::move(request));
    return {Kind::held_back, std::nullopt};
  }
  if (request.kind == K::ClaimSession) {
    queues.held.emplace(*key, std::deque<ClientMessage>{});
    return {Kind::run_as_claim, std::move(request)};
  }
  return {Kind::run_now, std::move(request)};
}

InputAdmission next_queued_input(InputQueues& queues, const Uuid& session) {
  using Kind = InputAdmission::Kind;
  auto it = queues.held.find(session);
  if (it == queues.held.end()) return {Kind::idle, std::nullopt};
  if (it->second.empty()) {
    queues.held.erase(it);
    return {Kind::idle, std::nullopt};
  }
  ClientMessage next = std::move(it->second.front());
  it->second.pop_front();
  const Kind kind = next.kind == K::ClaimSession ? Kind::run_as_claim : Kind::run_now;
  return {kind, std::move(next)};
}

std::vector<ServerMessage> shape_claim_replies(const Uuid& session, std::string_view connection_id,
                                               std::vector<ServerMessage> replies) {
  std::vector<ServerMessage> out;
  bool seen = false, granted = false;
  std::optional<std::string> error;
  for (auto& reply : replies) {
    if (const auto* updated = reply.get<server_message::SessionUpdated>(); updated && updated->session.id == session) {
      seen = true;
      granted = updated->session.claim_id && *updated->session.claim_id == connection_id;
    } else if (const auto* unknown = reply.get<server_message::SessionUnknown>()) {
      if (!error) error = fmt::format("session {} not found", unknown->session_id.to_string());
    } else if (const auto* failed = reply.get<server_message::Error>()) {
      error = failed->message;
      continue;
    }
    out.push_back(std::move(reply));
  }
  server_message::ClaimResult result{session, seen && granted, std::nullopt};
  if (!seen) result.error = error.value_or("the session owner did not answer");
  out.push_back(ServerMessage::make(std::move(result)));
  return out;
}

asio::awaitable<std::vector<ServerMessage>> capture_handler_replies(const RequestHandler& handler,
                                                                    const RequestContext& ctx, ClientMessage request) {
  auto channel = std::make_shared<WriterChannel>();
  std::vector<ServerMessage> replies;
  {
    ClientOutbound out(channel);
    out.restricted = ctx.out.restricted;
    RequestContext captured{out, ctx.replies, ctx.identity, ctx.connection_id, ctx.client_name};
    auto handled = co_await handler(captured, std::move(request));
    // What the handler queued comes first: the texts are our own messages and read back.
    while (auto item = channel->try_pop()) {
      const std::string* text = nullptr;
      if (const auto* t = std::get_if<WriterItem::Text>(&item->v)) text = &t->text;
      if (const auto* t = std::get_if<WriterItem::SessionText>(&item->v)) text = &t->text;
      if (!text) continue;
      if (auto message = read_server_message(*text)) replies.push_back(std::move(*message));
    }
    if (!handled) {
      replies.push_back(ServerMessage::make(server_message::Error{handled.error().chain().front()}));
    }
  }
  co_return replies;
}

asio::awaitable<void> run_input_requests(std::shared_ptr<AsyncQueue<InputItem>> queue, InputRunnerHooks given) {
  using Kind = InputAdmission::Kind;
  auto ex = co_await asio::this_coro::executor;
  auto hooks = std::make_shared<InputRunnerHooks>(std::move(given));
  InputQueues queues;
  while (auto item = co_await queue->pop()) {
    std::optional<Uuid> replaying;
    InputAdmission admitted;
    if (auto* done = std::get_if<ClaimDone>(&*item)) {
      replaying = done->session;
      admitted = next_queued_input(queues, done->session);
    } else {
      admitted = admit_input_request(queues, std::move(std::get<ClientMessage>(*item)));
    }
    // A replay goes on through the session's queue until it is empty or reaches a claim.
    for (;;) {
      if (admitted.kind == Kind::run_as_claim) {
        const Uuid session = *input_session_key(*admitted.request);
        asio::co_spawn(ex, run_claim(hooks, queue, session, std::move(*admitted.request)), asio::detached);
        break;
      }
      if (admitted.kind != Kind::run_now) break;
      const bool sent = co_await hooks->serve(std::move(*admitted.request));
      hooks->handled();
      if (!sent) {
        queue->close();
        co_return;
      }
      if (!replaying) break;
      admitted = next_queued_input(queues, *replaying);
    }
  }
}

}  // namespace wendro::daemon::server
