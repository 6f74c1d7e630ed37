/*
 * Keeps one guest share connected to its home and carries requests over that connection.
 * Short-lived tasks dial, read and keep time, and report through the link's event queue;
 * LinkCycles takes the events one at a time and alone changes the link's phase. Each connection
 * attempt has a cycle number, which lets events from an earlier attempt be ignored. A lost
 * connection leads to a growing wait and a new cycle, while a stop event, a closed queue or the
 * home ending the share ends the task.
 */
#include "daemon/factory_share/link.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/factory/engine/peer_snapshots.hpp"
#include "daemon/factory/engine/shared_board.hpp"
#include "daemon/factory_share/ask.hpp"
#include "daemon/factory_share/frames.hpp"
#include "daemon/factory_share/reach.hpp"
#include "daemon/factory_share/records.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/clock.hpp"

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;
namespace sm = server_message;
using Kind = LinkEvent::Kind;
using Events = daemon::server::AsyncQueue<LinkEvent>;

namespace {

// A dial the link's stop ended reports nothing: the stop is in the link's events already.
asio::awaitable<void> connect_task(std::shared_ptr<Events> q, std::uint64_t cycle, FactoryShareSide home,
                                   std::shared_ptr<ShareStop> stop) {
  auto reached = co_await reach_share_home(std::move(home), std::move(stop));
  // A success holding a null connection is how a stopped dial shows itself.
  if (reached && !*reached) co_return;
  if (reached) (void)q->try_push(LinkEvent{.kind = Kind::connected, .cycle = cycle, .connection = std::move(*reached)});
  else (void)q->try_push(LinkEvent{.kind = Kind::connect_failed, .cycle = cycle, .text = reached.error().to_string()});
}

asio::awaitable<void> reader_task(std::shared_ptr<Events> q, std::uint64_t cycle, std::shared_ptr<client_auth::ConnectedNode> c);

// The home's answer to `auth` as the link's event, then, once it let the link in, every
// further reply.
asio::awaitable<void> auth_then_read_task(std::shared_ptr<ShareRegistry> r, std::shared_ptr<Events> q, std::uint64_t cycle,
                                          std::shared_ptr<client_auth::ConnectedNode> c) {
  // This task is the connection's only reader until auth is settled; reader_task then takes over
  // in the same coroutine, so two reads never overlap.
  ShareAuthRead heard = co_await await_share_auth(*r, c, kAuthAnswerLimit);
  if (std::holds_alternative<ShareAuthTimedOut>(heard)) {
    (void)q->try_push(LinkEvent{.kind = Kind::auth_timeout, .cycle = cycle});
    co_return;
  }
  if (std::holds_alternative<ShareClosed>(heard)) {
    (void)q->try_push(LinkEvent{.kind = Kind::closed, .cycle = cycle});
    co_return;
  }
  if (auto* text = std::get_if<std::string>(&heard)) {
    (void)q->try_push(LinkEvent{.kind = Kind::read_failed, .cycle = cycle, .text = std::move(*text)});
    co_return;
  }
  // Read before the result is moved into the event two lines below.
  const bool let_in = std::get<sm::AuthResult>(heard).success;
  LinkEvent e{.kind = Kind::frame, .cycle = cycle};
  e.reply = std::make_shared<ServerMessage>(ServerMessage::make(std::move(std::get<sm::AuthResult>(heard))));
  // A refusal is still queued, since the link acts on its text, but nothing further is read after
  // it. A queue that does not accept the event ends the task too.
  if (QueuePush::accepted != q->try_push(std::move(e)) || !let_in) co_return;
  co_await reader_task(std::move(q), cycle, std::move(c));
}

// Everything the home sends on one connection, until it ends.
asio::awaitable<void> reader_task(std::shared_ptr<Events> q, std::uint64_t cycle, std::shared_ptr<client_auth::ConnectedNode> c) {
  for (;;) {
    ShareRead got = co_await next_share_reply(*c);
    if (std::holds_alternative<ShareClosed>(got)) {
      (void)q->try_push(LinkEvent{.kind = Kind::closed, .cycle = cycle});
      co_return;
    }
    if (auto* text = std::get_if<std::string>(&got)) {
      (void)q->try_push(LinkEvent{.kind = Kind::read_failed, .cycle = cycle, .text = std::move(*text)});
      co_return;
    }
    LinkEvent e{.kind = Kind::frame, .cycle = cycle};
    e.reply = std::make_shared<ServerMessage>(std::move(std::get<ServerMessage>(got)));
    if (QueuePush::accepted != q->try_push(std::move(e))) co_return;
  }
}

// Sleeps once, then reports the given kind under the cycle it was started for. Stopping the
// registry's sleeps suppresses the event.
asio::awaitable<void> timer_task(std::shared_ptr<ShareRegistry> r, std::shared_ptr<Events> q, std::uint64_t cycle,
                                 std::chrono::seconds after, Kind kind) {
  co_await r->sleeps.sleep(after);
  if (r->sleeps.stopped()) co_return;
  (void)q->try_push(LinkEvent{.kind = kind, .cycle = cycle});
}

// The first tick at once, then every 30 s while the cycle lasts.
asio::awaitable<void> keepalive_task(std::shared_ptr<ShareRegistry> r, std::shared_ptr<Events> q, std::uint64_t cycle,
                                     std::shared_ptr<std::atomic<std::uint64_t>> current) {
  for (;;) {
    // end_cycle sets the shared number to 0 and cycles count from 1, so the loop of an ended cycle
    // leaves at its next check, at the latest after one sleep.
    if (current->load() != cycle || r->sleeps.stopped()) co_return;
    if (QueuePush::accepted != q->try_push(LinkEvent{.kind = Kind::keepalive, .cycle = cycle})) co_return;
    co_await r->sleeps.sleep(kKeepaliveEvery);
  }
}

// State machine for one link. A cycle goes from connecting through authenticating to connected,
// and a loss in any of these leads to waiting, from which the retry event starts the next cycle.
// At most one request is in flight, in pending_; others queue in waiting_ in order of arrival.
class LinkCycles {
 public:
  LinkCycles(std::shared_ptr<const ShareServices> s, StoredShare stored, std::shared_ptr<ShareLink> link)
      : s_(std::move(s)), stored_(std::move(stored)), link_(std::move(link)), q_(link_->events),
        id_text_(stored_.share.id.to_string()) {}

  // Each event is handled to its end, sends included, before the next is popped, so the members
  // need no lock. On the way out the queue is closed before it is drained: no request can slip in
  // behind the drain, and the slots of queued, waiting and pending requests are all closed.
  asio::awaitable<void> run() {
    executor_ = co_await asio::this_coro::executor;
    start_cycle();
    for (;;) {
      auto event = co_await q_->pop();
      if (!event) break;
      if (!co_await handle(std::move(*event))) break;
    }
    end_cycle();
    q_->close();
    while (auto left = q_->try_pop())
      if (left->request) left->request->slot->close();
    for (auto& r : waiting_) r->slot->close();
    forget_live_status();
  }

 private:
  enum class Phase { connecting, authenticating, connected, waiting };

  void spawn(asio::awaitable<void> task) { asio::co_spawn(executor_, std::move(task), asio::detached); }

  // Raising the number first makes events still queued from the previous cycle stale before the
  // new dial can report.
  void start_cycle() {
    ++cycle_;
    current_->store(cycle_);
    phase_ = Phase::connecting;
    spawn(connect_task(q_, cycle_, stored_.share.home, link_->stopping));
  }

  // Can run when nothing is open: each part checks what it holds. It leaves cycle_ unchanged, and
  // lost relies on that for its retry timer.
  void end_cycle() {
    current_->store(0);
    if (connection_) {
      connection_->socket().stream().close();
      connection_.reset();
    }
    if (pending_) {
      pending_->slot->close();
      pending_.reset();
    }
    // The backoff starts over only if this cycle got as far as connected; a home that keeps
    // refusing or cannot be reached is tried at growing intervals.
    if (link_->connected.exchange(false)) backoff_ = kFirstBackoff;
  }

  // The single path from a failure to the next attempt. Callers must not use connection_
  // afterwards, because end_cycle has reset it.
  void lost(const std::string& error) {
    end_cycle();
    share_log().info("factory share connection lost, retrying", {log::kv("share_id", id_text_), log::kv("error", error)});
    link_->set_error(error);
    (void)factory::set_shared_snapshots(*s_->engine, stored_.share.id, {});
    s_->engine->board_changed().notify();
    phase_ = Phase::waiting;
    // The timer carries the number of the cycle just ended, which stays current until start_cycle
    // raises it, so the retry event is accepted. This wait uses the present backoff, and the
    // doubled one is for the next loss: with a first wait of w, failures before any connection
    // wait w, 2w, 4w, up to kMaxBackoff.
    spawn(timer_task(s_->registry, q_, cycle_, backoff_, Kind::retry));
    backoff_ = next_backoff(backoff_);
    // Waiting requests are refused now instead of being held through the backoff.
    while (!waiting_.empty()) {
      refuse_unreachable(*waiting_.front());
      waiting_.pop_front();
    }
  }

  // A link that ends here, whatever the reason (the share stopped, the feature turned off),
  // leaves no status of the home behind: this node and its peers hear an empty list. Not when
  // the daemon stops: its peers lose it anyway, and nothing here outlives it. Nor when another
  // link already took the share over: its list is that link's.
  void forget_live_status() {
    if (s_->engine->stopping()) return;
    if (auto other = s_->registry->link_of(stored_.share.id); other && other != link_) return;
    (void)factory::set_shared_snapshots(*s_->engine, stored_.share.id, {});
  }

  void refuse_unreachable(ShareRequest& r) {
    (void)r.slot->answer(failf("{} is not reachable right now; try again shortly", stored_.share.home.label));
  }

  // Ends the share on this side as well. The record is loaded again from the store because stored_
  // is the copy taken when the link started; if it is gone, there is nothing left to stop.
  void home_stopped() {
    end_cycle();
    share_log().info("the share's home stopped the factory share", {log::kv("share_id", id_text_)});
    auto db = factory_share_store(*s_);
    if (!db) return;
    auto loaded = load_stored_share(**db, stored_.share.id);
    if (!loaded || !*loaded) return;
    if (auto stopped = stop_factory_share(*s_, std::move(**loaded)); !stopped)
      share_log().warn("could not end a stopped factory share", {log::kv("share_id", id_text_), log::kv("error", stopped.error().to_string())});
  }

  // On false the cycle is already over and a retry is scheduled, so the caller only has to stop
  // what it was doing.
  asio::awaitable<bool> send(const ClientMessage& m) {
    std::string frame = to_json(m);
    auto sent = co_await connection_->link().send_text(std::move(frame));
    if (sent) co_return true;
    lost(sent.error().to_string());
    co_return false;
  }

  // Sends the next waiting request when none is in flight.
  asio::awaitable<void> send_next() {
    while (phase_ == Phase::connected && !pending_ && !waiting_.empty()) {
      auto next = std::move(waiting_.front());
      waiting_.pop_front();
      // The asker gave up while the request was queued, so it is dropped without being sent.
      if (next->slot->abandoned()) continue;
      std::string frame = to_json(next->request);
      auto sent = co_await connection_->link().send_text(std::move(frame));
      if (!sent) {
        const std::string text = sent.error().to_string();
        (void)next->slot->answer(fail(text));
        lost(text);
        co_return;
      }
      // Set only after the send succeeds. A reply that arrives during the send waits in the queue,
      // because the current event is not finished, and so finds the request here.
      pending_ = std::move(next);
    }
  }

  bool current(const LinkEvent& e) const { return e.cycle == cycle_; }

  // False when the task ends.
  asio::awaitable<bool> handle(LinkEvent e) {
    switch (e.kind) {
      case Kind::stop:
        co_return false;
      case Kind::request:
        if (e.request->slot->abandoned()) co_return true;
        // Only the backoff wait refuses at once. While connecting or authenticating a request is
        // queued, and goes out after the home lets the link in.
        if (phase_ == Phase::waiting) {
          refuse_unreachable(*e.request);
          co_return true;
        }
        waiting_.push_back(std::move(e.request));
        co_await send_next();
        co_return true;
      case Kind::abandoned:
        // Replies are matched to requests by order alone, so a late answer would be taken for the
        // next request's. Dropping the connection rules that out. An abandoned request still in
        // waiting_ needs nothing here, as send_next skips it.
        if (pending_ && pending_->slot == e.request->slot) {
          // Cleared first so that end_cycle does not close a slot whose asker has already left.
          pending_.reset();
          lost("the sharing node did not answer in time");
        }
        co_return true;
      case Kind::connected:
        // A connection from a stale dial is not taken over.
        if (!current(e) || phase_ != Phase::connecting) co_return true;
        connection_ = std::move(e.connection);
        phase_ = Phase::authenticating;
        spawn(auth_then_read_task(s_->registry, q_, cycle_, connection_));
        {
          client_message::Auth auth;
          // The stored share must hold a credential by now; it is dereferenced without a check.
          auth.token = *stored_.credential;
          auth.client_name = "factory share " + id_text_;
          const ClientMessage m = ClientMessage::make(std::move(auth));
          (void)co_await send(m);
        }
        co_return true;
      case Kind::connect_failed:
        if (current(e) && phase_ == Phase::connecting) lost(e.text);
        co_return true;
      case Kind::auth_timeout:
        if (current(e) && phase_ == Phase::authenticating) lost("the sharing node did not answer in time");
        co_return true;
      case Kind::closed:
        // The phase test keeps a second report about the same connection, after a failed send for
        // instance, from starting another retry.
        if (current(e) && (phase_ == Phase::authenticating || phase_ == Phase::connected)) lost("the sharing node closed the connection");
        co_return true;
      case Kind::read_failed:
        if (current(e) && (phase_ == Phase::authenticating || phase_ == Phase::connected)) lost(e.text);
        co_return true;
      case Kind::keepalive:
        if (current(e) && phase_ == Phase::connected) {
          const ClientMessage m = ClientMessage::of(ClientMessageKind::Keepalive);
          (void)co_await send(m);
        }
        co_return true;
      case Kind::retry:
        if (current(e) && phase_ == Phase::waiting) start_cycle();
        co_return true;
      case Kind::frame:
        if (!current(e)) co_return true;
        co_return co_await on_reply(std::move(*e.reply));
    }
    co_return true;
  }

  asio::awaitable<bool> on_reply(ServerMessage reply) {
    if (phase_ == Phase::authenticating) {
      const auto* result = reply.get<sm::AuthResult>();
      if (!result) co_return true;
      const std::string message = result->message.value_or("");
      if (!result->success) {
        // The home's wording is what tells a final stop from a refusal worth retrying. Any other
        // refusal goes through lost and is tried again with the same credential.
        if (message.find("this factory share was stopped") != std::string::npos) {
          home_stopped();
          co_return false;
        }
        lost("the sharing node refused the share: " + message);
        co_return true;
      }
      phase_ = Phase::connected;
      link_->connected = true;
      link_->set_error(std::nullopt);
      share_log().info("factory share connected to its home", {log::kv("share_id", id_text_)});
      // The board is asked for without using pending_, since on_reply recognises a board by its
      // type. It goes out before queued requests, and the keepalive starts only once this send has
      // worked.
      const ClientMessage board = ClientMessage::of(ClientMessageKind::GetFactoryBoard);
      if (!co_await send(board)) co_return true;
      spawn(keepalive_task(s_->registry, q_, cycle_, current_));
      co_await send_next();
      co_return true;
    }
    if (phase_ != Phase::connected) co_return true;
    if (reply.kind == ServerMessageKind::KeepaliveAck) co_return true;
    // Boards and card entries are taken here, before the pending request is considered, so one
    // that arrives while a request is in flight does not count as its answer.
    if (const auto* board = reply.get<sm::FactoryBoard>()) {
      FactorySharedFrom origin;
      origin.share_id = stored_.share.id;
      // Names this node as the gateway, the value share_route_for_request later reads to decide
      // which node must carry a request.
      origin.gateway_node_id = s_->engine->claim_id();
      origin.home_label = stored_.share.home.label;
      origin.run_as_users = board->board.run_as_users;
      if (auto merged = factory::merge_shared_board(*s_->engine, origin, board->board); !merged)
        share_log().warn("could not store a shared factory board", {log::kv("share_id", id_text_), log::kv("error", merged.error().to_string())});
      co_return true;
    }
    if (const auto* entry = reply.get<sm::FactoryCardEntryAdded>()) {
      factory::publish_card_entry(*s_->engine, entry->entry);
      co_return true;
    }
    // What is left answers the request in flight, errors included, and frees the link for the next
    // one. With none in flight the reply is dropped.
    if (pending_) {
      (void)pending_->slot->answer(std::move(reply));
      pending_.reset();
      co_await send_next();
    }
    co_return true;
  }

  // Members are initialised in this order, and the constructor reads link_ for q_ and stored_ for
  // id_text_, so those must stay declared first.
  std::shared_ptr<const ShareServices> s_;
  StoredShare stored_;
  std::shared_ptr<ShareLink> link_;
  std::shared_ptr<Events> q_;
  std::string id_text_;
  asio::any_io_executor executor_;
  std::uint64_t cycle_ = 0;
  // The running cycle's number, or 0 between cycles. It is shared and atomic because keepalive
  // tasks hold it and may outlive this object.
  std::shared_ptr<std::atomic<std::uint64_t>> current_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  Phase phase_ = Phase::connecting;
  std::chrono::seconds backoff_ = kFirstBackoff;
  std::shared_ptr<client_auth::ConnectedNode> connection_;
  std::shared_ptr<ShareRequest> pending_;
  std::deque<std::shared_ptr<ShareRequest>> waiting_;
};

}  // namespace

// Doubles the wait up to the cap: 10 s becomes 20 s, or kMaxBackoff if that is shorter.
std::chrono::seconds next_backoff(std::chrono::seconds current) { return std::min(current * 2, kMaxBackoff); }

// cycles lives in this coroutine's frame, so it lasts until run has finished.
asio::awaitable<void> share_link_task(std::shared_ptr<const ShareServices> s, StoredShare stored, std::shared_ptr<ShareLink> link) {
  LinkCycles cycles(std::move(s), std::move(stored), std::move(link));
  co_await cycles.run();
}

}  // namespace wendro::factory_share
