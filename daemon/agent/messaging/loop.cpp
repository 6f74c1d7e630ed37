/*
 * Turns idle events and a timer into delivery passes. The loop waits for whichever comes first and
 * starts the pass as a separate task, so it is soon waiting again. Passes may therefore overlap;
 * the delivery lock taken in deliver_next_agent_message keeps those for one agent in order.
 */
#include "daemon/agent/messaging/messages.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/messaging/idle_queue.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/messages.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/own_strand.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

constexpr auto kWaitingPassEvery = std::chrono::seconds(15);

const Log& message_log() {
  static const Log l("wendro_daemon::agent_messages");
  return l;
}

}  // namespace

// Both arguments are taken by value, because the pass runs as a task of its own and may outlive
// the round of the loop that started it.
asio::awaitable<void> retry_waiting_agent_messages(ServicesHandle services, std::optional<Uuid> agent_id) {
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  if (agent_id) {
    auto delivered = co_await deliver_next_agent_message(services, *agent_id);
    if (!delivered) {
      message_log().warn("could not deliver a waiting agent message",
                         {kv("agent_id", agent_id->to_string()), kv("error", delivered.error().to_string())});
      co_return;
    }
    // A delivered message is new work for the agent, so its watches wait for a later idle event.
    if (*delivered) co_return;
    // False from the delivery covers an empty inbox, a busy agent and an unknown one alike, so the
    // state is read again before the watches fire.
    auto agent = co_await run_blocking(*s.blocking, [&] { return db::load_agent(*s.db, agent_id->to_string()); });
    if (!agent || !*agent || (*agent)->activity.is_working || (*agent)->activity.awaiting_input) co_return;
    co_await notify_idle_watchers(services, *agent_id);
    co_return;
  }
  auto targets = co_await run_blocking(*s.blocking, [&] { return db::agents_with_waiting_messages(*s.db); });
  if (!targets) {
    message_log().warn("could not list waiting agent messages", {kv("error", targets.error().to_string())});
    co_return;
  }
  // One message per agent and pass: with three waiting, the other two follow on later idle events
  // or passes.
  for (const auto& target : *targets) {
    auto id = Uuid::parse(target);
    if (!id) continue;
    auto delivered = co_await deliver_next_agent_message(services, *id);
    if (!delivered || !*delivered)
      message_log().debug("waiting agent message not delivered yet",
                          {kv("agent_id", target), kv("error", delivered ? std::string("busy") : delivered.error().to_string())});
  }
}

asio::awaitable<void> waiting_agent_message_loop(const ServicesHandle& services) {
  using namespace asio::experimental::awaitable_operators;
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  auto executor = co_await asio::this_coro::executor;
  // Idle events before this point found no queue and set the lag flag, so they are made up for by
  // a full pass.
  auto idle = s.messages->open_idle_queue(executor);
  Timer tick(executor, *s.clock);
  auto next_pass = s.clock->now_steady();  // the first pass at once
  // Each pass is a task of its own: a slow delivery never holds up the next idle agent.
  const auto spawn_pass = [&](std::optional<Uuid> agent_id) {
    spawn_logged(executor, "waiting agent messages", retry_waiting_agent_messages(services, agent_id));
  };
  for (;;) {
    if (s.clock->now_steady() >= next_pass || s.messages->take_lagged()) {
      spawn_pass(std::nullopt);
      // Counted from now, so a full pass after a lag also moves the timed one: a lag pass at
      // second 5 puts the next at 20, not 15.
      next_pass = s.clock->now_steady() + kWaitingPassEvery;
    }
    tick.expires_at(next_pass);
    // With as_tuple, errors arrive as values instead of exceptions, so a closed queue reaches the
    // check of ec below. The side that loses the race is cancelled.
    auto async_receive_arg = idle->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                          tick.async_wait(asio::as_tuple(asio::use_awaitable));
    auto woke = co_await on_own_strand(std::move(async_receive_arg));
    // Index 1 is the timer: the head of the loop then finds the pass due.
    if (woke.index() != 0) continue;
    auto [ec, agent_id] = std::get<0>(woke);
    if (ec) co_return;
    spawn_pass(agent_id);
  }
}

}  // namespace wendro::daemon::agent
