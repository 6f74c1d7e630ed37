/*
 * Drives terminal input from one queue that carries both client requests and the ends of claims.
 * Requests go through `hold_session_request` and ended claims through `release_session_request`;
 * each returns a decision that the loop in `run_input_requests` acts on. The hold map is local to
 * that loop, so it needs no lock, and claim tasks reach it only by queueing a `ClaimDone`.
 */
#include "daemon/server/ws/client/input_runner.hpp"

#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

// Shares ownership of the hooks and the queue because a claim can outlast the runner that started
// it.
asio::awaitable<void> run_claim(std::shared_ptr<InputRunnerHooks> hooks, std::shared_ptr<AsyncQueue<InputItem>> queue,
                                Uuid session, ClientMessage request) {
  co_await hooks->claim(std::move(request));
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

// An entry in `held`, even an empty one, means the session is claimed. For claim A, input A, input
// B the decisions are run_as_claim, held_back, run_now.
HoldDecision hold_session_request(SessionRequestHolds& queues, ClientMessage request) {
  using Kind = HoldDecision::Kind;
  auto key = input_session_key(request);
  if (!key) return {Kind::run_now, std::move(request)};
  if (auto it = queues.held.find(*key); it != queues.held.end()) {
    // Checked before the kind, so a second claim for the same session waits its turn too.
    it->second.push_back(std::move(request));
    return {Kind::held_back, std::nullopt};
  }
  if (request.kind == K::ClaimSession) {
    queues.held.emplace(*key, std::deque<ClientMessage>{});
    return {Kind::run_as_claim, std::move(request)};
  }
  return {Kind::run_now, std::move(request)};
}

HoldDecision release_session_request(SessionRequestHolds& queues, const Uuid& session) {
  using Kind = HoldDecision::Kind;
  auto it = queues.held.find(session);
  if (it == queues.held.end()) return {Kind::idle, std::nullopt};
  if (it->second.empty()) {
    queues.held.erase(it);
    return {Kind::idle, std::nullopt};
  }
  ClientMessage next = std::move(it->second.front());
  it->second.pop_front();
  // The entry stays while a request is handed out, so a replayed claim still holds back whatever
  // is queued behind it.
  const Kind kind = next.kind == K::ClaimSession ? Kind::run_as_claim : Kind::run_now;
  return {kind, std::move(next)};
}

asio::awaitable<void> run_input_requests(std::shared_ptr<AsyncQueue<InputItem>> queue, InputRunnerHooks given) {
  using Kind = HoldDecision::Kind;
  auto ex = co_await asio::this_coro::executor;
  auto hooks = std::make_shared<InputRunnerHooks>(std::move(given));
  SessionRequestHolds queues;
  while (auto item = co_await queue->pop()) {
    std::optional<Uuid> replaying;
    HoldDecision admitted;
    if (auto* done = std::get_if<ClaimDone>(&*item)) {
      replaying = done->session;
      admitted = release_session_request(queues, done->session);
    } else {
      admitted = hold_session_request(queues, std::move(std::get<ClientMessage>(*item)));
    }
    // A replay goes on through the session's queue until it is empty or reaches a claim.
    for (;;) {
      if (admitted.kind == Kind::run_as_claim) {
        // Copied out first, since the request is moved into the claim task on the next line.
        const Uuid session = *input_session_key(*admitted.request);
        spawn_logged(ex, "terminal claim", run_claim(hooks, queue, session, std::move(*admitted.request)));
        break;
      }
      if (admitted.kind != Kind::run_now) break;
      // Awaited in the loop: nothing new is popped during a replay, so later arrivals cannot
      // overtake held requests.
      const bool sent = co_await hooks->serve(std::move(*admitted.request));
      hooks->handled();
      if (!sent) {
        queue->close();
        co_return;
      }
      if (!replaying) break;
      admitted = release_session_request(queues, *replaying);
    }
  }
}

}  // namespace wendro::daemon::server
