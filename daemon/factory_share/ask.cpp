/*
 * Waits for answers from the sharing node, with a time limit on each wait. A request on a live
 * link goes into the link's event queue with a slot, and this side sleeps until the slot is
 * settled or a timer gives it up. The join and authentication waits read the connection directly,
 * and their timer ends the read by closing it. The timers run detached, so they share ownership of
 * what they touch.
 */
#include "daemon/factory_share/ask.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/factory_share/frames.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/clock.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

asio::awaitable<void> give_up_after(std::shared_ptr<ShareRegistry> r, std::shared_ptr<ShareAnswerSlot> slot, std::chrono::seconds limit) {
  co_await r->sleeps.sleep(limit);
  slot->give_up();
}

// Closes the connection when the limit passes, which ends the reading with `expired` set.
asio::awaitable<void> close_after(std::shared_ptr<ShareRegistry> r, std::shared_ptr<client_auth::ConnectedNode> c,
                                  std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<std::atomic<bool>> expired,
                                  std::chrono::seconds limit) {
  co_await r->sleeps.sleep(limit);
  if (done->load()) co_return;
  // Set before the close, because the close wakes the reader, which looks at this flag to tell a
  // timeout from a connection the other node ended.
  expired->store(true);
  c->socket().stream().close();
}

}  // namespace

std::chrono::seconds share_answer_limit(ClientMessageKind kind) {
  switch (kind) {
    case K::InspectFactoryProject: return std::chrono::seconds(170);
    case K::SaveFactoryFile: return std::chrono::seconds(110);
    case K::ListFactoryFiles:
    case K::ReadFactoryFile: return std::chrono::seconds(50);
    // A kind without its own case is given up on after 20 seconds, so a new slow request needs
    // one.
    default: return std::chrono::seconds(20);
  }
}

asio::awaitable<Result<ServerMessage>> ask_share_home(ShareRegistry& registry, const Uuid& share_id, ClientMessage request) {
  auto link = registry.link_of(share_id);
  if (!link) co_return fail("this node does not hold the share's connection");
  // Taken before the request is moved into the next call.
  const auto limit = share_answer_limit(request.kind);
  co_return co_await send_on_share_link(registry, *link, std::move(request), limit);
}

asio::awaitable<Result<ServerMessage>> send_on_share_link(ShareRegistry& registry, ShareLink& link, ClientMessage request,
                                                         std::chrono::seconds limit) {
  auto slot = std::make_shared<ShareAnswerSlot>();
  auto queued = std::make_shared<ShareRequest>(ShareRequest{std::move(request), slot});
  // The timer starts only once the queue has accepted the request, so a refusal is answered at
  // once.
  if (QueuePush::accepted != link.events->try_push(LinkEvent{.kind = LinkEvent::Kind::request, .request = queued}))
    co_return fail("the share's connection stopped");
  asio::co_spawn(co_await asio::this_coro::executor, give_up_after(registry.shared_from_this(), slot, limit), asio::detached);
  co_await slot->wait();
  if (auto settled = slot->take()) co_return std::move(*settled);
  // The limit passed first: a request already on the wire makes the link reconnect.
  if (slot->abandon()) {
    (void)link.events->try_push(LinkEvent{.kind = LinkEvent::Kind::abandoned, .request = queued});
    co_return fail("the sharing node did not answer in time");
  }
  // An answer that landed between the first take and abandon is still returned, not reported as a
  // timeout.
  if (auto settled = slot->take()) co_return std::move(*settled);
  co_return fail("the sharing node did not answer in time");
}

asio::awaitable<Result<server_message::FactoryShareJoined>> await_join_answer(ShareRegistry& registry,
                                                                             std::shared_ptr<client_auth::ConnectedNode> c,
                                                                             std::chrono::seconds limit) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto expired = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(co_await asio::this_coro::executor, close_after(registry.shared_from_this(), c, done, expired, limit), asio::detached);
  for (;;) {
    ShareRead got = co_await next_share_reply(*c);
    // Checked before the reply itself: closing the connection makes the read end too, and that
    // would otherwise be reported as the other node's doing.
    if (expired->load()) co_return fail("timed out");
    if (std::holds_alternative<ShareClosed>(got)) {
      done->store(true);
      co_return fail("the sharing node closed the connection");
    }
    if (auto* text = std::get_if<std::string>(&got)) {
      done->store(true);
      co_return fail(std::move(*text));
    }
    const auto& reply = std::get<ServerMessage>(got);
    if (const auto* joined = reply.get<server_message::FactoryShareJoined>()) {
      // done tells the timer to leave the connection alone, so the caller can go on using it after
      // the join.
      done->store(true);
      co_return *joined;
    }
    // Any other message is skipped and the loop reads on; the limit runs from the start of the
    // wait, not from each message.
    if (const auto* error = reply.get<server_message::Error>()) {
      done->store(true);
      co_return fail(error->message);
    }
  }
}

asio::awaitable<ShareAuthRead> await_share_auth(ShareRegistry& registry, std::shared_ptr<client_auth::ConnectedNode> c,
                                                std::chrono::seconds limit) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto expired = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(co_await asio::this_coro::executor, close_after(registry.shared_from_this(), c, done, expired, limit), asio::detached);
  for (;;) {
    ShareRead got = co_await next_share_reply(*c);
    // The outcomes keep separate types here, so the caller can tell a timeout, a closed
    // connection, an error text and an answer apart.
    if (expired->load()) co_return ShareAuthTimedOut{};
    if (std::holds_alternative<ShareClosed>(got)) {
      done->store(true);
      co_return ShareClosed{};
    }
    if (auto* text = std::get_if<std::string>(&got)) {
      done->store(true);
      co_return std::move(*text);
    }
    // The result is handed over as received, without a look at what it says; other messages are
    // read past.
    if (const auto* result = std::get<ServerMessage>(got).get<server_message::AuthResult>()) {
      done->store(true);
      co_return *result;
    }
  }
}

}  // namespace wendro::factory_share
