/*
 * Carries events from a channel to one client connection. A subscription yields steps, each a
 * batch of messages, a lag or the channel's close, and forward_arm pulls them one at a time and
 * applies the arm's rules. Polled subscriptions share one look-then-wait loop and differ only in
 * how they look and where they set the waker; fetching_arm wraps another arm and swaps its
 * messages for a fresh read. A stopped subscription gives none, which ends the forwarding without
 * calling `end`.
 */
#include "daemon/server/ws/broadcast_arms.hpp"

#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

bool arm_admits(ArmAudience audience, const ConnectionIdentity& identity) {
  switch (audience) {
    case ArmAudience::all_but_session_credential: return identity.session_credential() == nullptr;
    case ArmAudience::admin_only: return identity.is_admin();
    case ArmAudience::admin_and_factory_share: return identity.is_admin() || identity.factory_share() != nullptr;
  }
  // Reached only by a value outside the enumerators, which admits nobody.
  return false;
}

namespace {

// A subscription over two functions (an arm whose channel is not a typed broadcast).
class FunctionSubscription final : public PolledArmSubscription {
 public:
  FunctionSubscription(std::function<std::optional<ArmStep>()> try_step,
                       std::function<void(std::function<void()>)> set_waker)
      : try_step_(std::move(try_step)), set_waker_(std::move(set_waker)) {}

 private:
  std::optional<ArmStep> try_step() override { return try_step_(); }
  void set_waker(std::function<void()> wake) override {
    set_waker_(std::move(wake));
    // Dropping the function after its one call releases what it captured; a second call would
    // throw std::bad_function_call, and wait_stop makes only one.
    set_waker_ = nullptr;
  }

  std::function<std::optional<ArmStep>()> try_step_;
  std::function<void(std::function<void()>)> set_waker_;
};

// Replaces the messages of each event by a fresh read.
class FetchingSubscription final : public ArmSubscription {
 public:
  using Fetch = std::function<boost::asio::awaitable<std::vector<ServerMessage>>()>;
  FetchingSubscription(std::unique_ptr<ArmSubscription> events, std::shared_ptr<const Fetch> fetch)
      : events_(std::move(events)), fetch_(std::move(fetch)) {}

  boost::asio::awaitable<std::optional<ArmStep>> next() override {
    auto step = co_await events_->next();
    // A stop, a lag and a close pass through with no fetch. An event that converted to no messages
    // still triggers one, since only the kind of step is tested.
    if (!step || !std::holds_alternative<ArmMessages>(*step)) co_return step;
    auto messages = co_await (*fetch_)();
    co_return ArmStep{ArmMessages{std::move(messages), {}}};
  }
  // Stops the wait for events only: a fetch already under way runs on and its messages are still
  // returned.
  void stop() override { events_->stop(); }

 private:
  std::unique_ptr<ArmSubscription> events_;
  std::shared_ptr<const Fetch> fetch_;
};

}  // namespace

BroadcastArm fetching_arm(BroadcastArm events, std::function<boost::asio::awaitable<std::vector<ServerMessage>>()> fetch) {
  auto shared = std::make_shared<const FetchingSubscription::Fetch>(std::move(fetch));
  return BroadcastArm{std::move(events.rules), [subscribe = std::move(events.subscribe), shared]() -> std::unique_ptr<ArmSubscription> {
                        return std::make_unique<FetchingSubscription>(subscribe(), shared);
                      }};
}

// The waiting loop every typed arm shares: look, and wait for a wake-up while there is nothing.
// The waker is set before the first look: what is sent after the look wakes the wait.
boost::asio::awaitable<std::optional<ArmStep>> PolledArmSubscription::next() {
  const std::optional<WaitStop> armed = wait_stop();
  if (!armed) co_return std::nullopt;
  // A copy that shares its flag and queue with stop_, so mutex_ is not held across the wait and
  // stop() can get in.
  const WaitStop stop = *armed;
  for (;;) {
    if (stop.stopped()) co_return std::nullopt;
    if (auto step = try_step()) co_return step;
    // A wake-up only means "look again". If a message arrives between setting the waker and the
    // first look, that look takes it and the wake-up stays stored; the following call finds
    // nothing, wakes at once, looks again and then really waits.
    if (!co_await stop.wait()) co_return std::nullopt;
  }
}

void PolledArmSubscription::stop() {
  std::lock_guard lock(mutex_);
  // Kept apart from stop_ for a stop that comes before the first next(): wait_stop then gives none
  // and no waker is set.
  stopped_ = true;
  if (stop_) stop_->stop();
}

std::optional<WaitStop> PolledArmSubscription::wait_stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return std::nullopt;
  if (!stop_) {
    stop_.emplace();
    // Runs with mutex_ held, so a set_waker must not call stop() on this same subscription.
    set_waker(stop_->waker());
  }
  return stop_;
}

std::unique_ptr<ArmSubscription> polled_subscription(std::function<std::optional<ArmStep>()> try_step,
                                                     std::function<void(std::function<void()>)> set_waker) {
  return std::make_unique<FunctionSubscription>(std::move(try_step), std::move(set_waker));
}

boost::asio::awaitable<void> forward_arm(std::shared_ptr<ArmSubscription> subscription, ArmRules rules,
                                         ClientOutbound out, std::string peer, std::function<void()> end,
                                         std::shared_ptr<const OpenedAgents> opened_agents) {
  static const log::Log log("wendro_daemon::server");
  for (;;) {
    auto step = co_await subscription->next();
    if (!step) co_return;
    if (auto* lag = std::get_if<ArmLagged>(&*step)) {
      log.warn(rules.lag_text, {log::kv("peer", peer), log::kv("skipped", lag->skipped)});
      if (rules.on_lag) {
        auto executor = co_await boost::asio::this_coro::executor;
        const ArmLag missed{out, opened_agents, executor};
        rules.on_lag(missed);
      }
      continue;
    }
    if (std::holds_alternative<ArmClosed>(*step)) {
      end();
      co_return;
    }
    const auto& step_messages = std::get<ArmMessages>(*step);
    bool sent = true;
    // The first failed send drops the rest of the step: if the second of three messages fails, the
    // third and all texts are skipped. Under FailedSend::ignored the loop then goes on with the
    // next step.
    for (const auto& message : step_messages.messages)
      if (!(sent = send_to_client(out, message).has_value())) break;
    for (const auto& text : step_messages.texts) {
      if (!sent) break;
      sent = out.queue_text(*text).has_value();
    }
    if (!sent && rules.failed_send == FailedSend::ends_connection) {
      end();
      co_return;
    }
  }
}

}  // namespace wendro::daemon::server
