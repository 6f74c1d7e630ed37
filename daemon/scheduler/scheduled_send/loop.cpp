#include "daemon/scheduler/scheduled_send/loop.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/scheduler/scheduled_send/rules.hpp"
#include "daemon/server/async_queue.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// The target an `agent_idle` event of the agent broadcast names.
std::optional<std::string> idle_event_label(const json::Value& event) {
  const auto* type = event.find("type");
  if (!type || !type->is_string() || type->as_string() != "agent_idle") return std::nullopt;
  std::optional<server_message::AgentIdle> notice;
  server_message::AgentIdle parsed;
  if (const auto* agent = event.find("agent_id"); agent && agent->is_string())
    if (auto id = Uuid::parse(agent->as_string())) parsed.agent_id = *id;
  if (const auto* session = event.find("session_id"); session && session->is_string())
    if (auto id = Uuid::parse(session->as_string())) parsed.session_id = *id;
  notice = parsed;
  auto target = idle_schedule_target(notice);
  if (!target) return std::nullopt;
  return schedule_target_label(*target);
}

}  // namespace

asio::awaitable<void> scheduled_send_loop(ScheduledSendHandle services) {
  const auto& s = *services;
  using Received = Broadcast<json::Value>::Received;
  std::optional<server::BroadcastWaiter<json::Value>> waiter;
  if (s.agent_events)
    waiter.emplace(std::make_shared<Broadcast<json::Value>::Receiver>(s.agent_events->subscribe()), s.scheduled_send_wakeup);
  ScheduledSendLoopState state;
  std::set<std::string> idle_now;
  auto wait = co_await run_scheduled_send_pass(s, state, idle_now);
  for (;;) {
    if (s.scheduled_send_wakeup.stopped()) co_return;
    idle_now.clear();
    if (waiter) {
      // Agent events other than idle notices (deltas, history) do not start a pass.
      const auto deadline = wendro::Clock::real().now_steady() + wait;
      for (;;) {
        const auto left = std::max<std::chrono::steady_clock::duration>(deadline - wendro::Clock::real().now_steady(),
                                                                         std::chrono::steady_clock::duration::zero());
        auto got = co_await waiter->next_within(left);
        if (!got || got->kind == Received::Kind::closed) co_return;
        if (got->kind != Received::Kind::message) break;  // the timer, a wake-up or a lag
        if (auto label = idle_event_label(*got->message)) {
          idle_now.insert(std::move(*label));
          break;
        }
      }
    } else {
      wendro::Timer timer(co_await asio::this_coro::executor, wait);
      timer.async_wait([wake = s.scheduled_send_wakeup.wake()](const boost::system::error_code& ec) {
        if (!ec) (void)wake->try_push(0);
      });
      auto woken = co_await s.scheduled_send_wakeup.wake()->pop();
      timer.cancel();
      if (!woken) co_return;
    }
    wait = co_await run_scheduled_send_pass(s, state, idle_now);
  }
}

}  // namespace wendro::daemon::scheduler
