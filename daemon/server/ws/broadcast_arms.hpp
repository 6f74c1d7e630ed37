#pragma once
// The daemon-wide channels a client connection forwards to its client: each arm subscribes one
// connection to one channel and turns its events into the messages that client is sent. The
// feature that owns the channel builds the arm (its event type stays out of the connection
// loop); the loop applies the arm's rules: who gets it, what a lag logs, whether a failed send
// ends the connection, and that a closed channel ends it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/ws/client/opened_agents.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {

enum class ArmAudience {
  all_but_session_credential,  // a session credential is sent no broadcast events
  admin_only,
  admin_and_factory_share,  // a share's connection is sent what its frame filter cuts to the share
};

enum class FailedSend { ignored, ends_connection };

// What an arm that repairs a lag is given of the connection that missed events.
struct ArmLag {
  ClientOutbound out;
  std::shared_ptr<const OpenedAgents> opened_agents;
  boost::asio::any_io_executor executor;  // the connection's, for a repair task of its own
};

struct ArmRules {
  std::string lag_text;  // the WARN line when the connection missed events
  ArmAudience audience = ArmAudience::all_but_session_credential;
  FailedSend failed_send = FailedSend::ends_connection;
  // Set where missed events can be made good (after the WARN): it must not wait.
  std::function<void(const ArmLag&)> on_lag;
};

bool arm_admits(ArmAudience audience, const ConnectionIdentity& identity);

// One step of a subscription: the messages for one event (possibly none), a lag, or the end
// of the channel.
struct ArmMessages {
  std::vector<ServerMessage> messages;
  // Messages already written as JSON texts (a large one written once for every connection),
  // sent as they are after `messages`.
  std::vector<std::shared_ptr<const std::string>> texts;
};
struct ArmLagged {
  std::uint64_t skipped = 0;
};
struct ArmClosed {};
using ArmStep = std::variant<ArmMessages, ArmLagged, ArmClosed>;

// One connection's subscription. `next` gives none once stopped.
class ArmSubscription {
 public:
  virtual ~ArmSubscription() = default;
  virtual boost::asio::awaitable<std::optional<ArmStep>> next() = 0;
  virtual void stop() = 0;
};

struct BroadcastArm {
  ArmRules rules;
  std::function<std::unique_ptr<ArmSubscription>()> subscribe;
};

// A subscription over one channel, its waiting compiled once: `try_step` looks at the channel
// (none while it holds nothing new) and `set_waker` gives the channel what wakes the wait. The
// channel's receivers are taken when the subscription is made, so nothing sent after it is
// missed; `set_waker` is called (once) only when the forwarding first looks, and never if it is
// stopped first. The wake-up is made then too: a connection that closes before its forwarding
// starts (a tool's one request) never pays for it.
class PolledArmSubscription : public ArmSubscription {
 public:
  boost::asio::awaitable<std::optional<ArmStep>> next() final;
  void stop() final;

 protected:
  virtual std::optional<ArmStep> try_step() = 0;
  virtual void set_waker(std::function<void()> wake) = 0;

 private:
  // The wait's stop, made on first need; none once stopped.
  std::optional<WaitStop> wait_stop();

  std::mutex mutex_;
  bool stopped_ = false;
  std::optional<WaitStop> stop_;
};

// The same over two functions; `set_waker` must keep what it sets the waker on.
std::unique_ptr<ArmSubscription> polled_subscription(std::function<std::optional<ArmStep>()> try_step,
                                                     std::function<void(std::function<void()>)> set_waker);

// One connection's subscription to a typed channel: the receiver and the arm's conversion in
// one allocation, as every connection makes one for each arm it is sent.
template <class T>
class TypedArmSubscription final : public PolledArmSubscription {
 public:
  using ToStep = std::function<ArmMessages(const T&)>;
  TypedArmSubscription(typename Broadcast<T>::Receiver rx, std::shared_ptr<const ToStep> to_step)
      : rx_(std::move(rx)), to_step_(std::move(to_step)) {}

 private:
  std::optional<ArmStep> try_step() override {
    auto got = rx_.try_recv();
    using Kind = typename Broadcast<T>::Received::Kind;
    switch (got.kind) {
      case Kind::empty: return std::nullopt;
      case Kind::message: return ArmStep{(*to_step_)(*got.message)};
      case Kind::lagged: return ArmStep{ArmLagged{got.skipped}};
      case Kind::closed: break;
    }
    return ArmStep{ArmClosed{}};
  }
  void set_waker(std::function<void()> wake) override { rx_.set_waker(std::move(wake)); }

  typename Broadcast<T>::Receiver rx_;
  std::shared_ptr<const ToStep> to_step_;
};

// An arm over a typed channel; `to_step` runs on the connection's loop for each event.
template <class T>
BroadcastArm broadcast_step_arm(Broadcast<T> channel, ArmRules rules, std::function<ArmMessages(const T&)> to_step) {
  using ToStep = typename TypedArmSubscription<T>::ToStep;
  auto shared = std::make_shared<const ToStep>(std::move(to_step));
  return BroadcastArm{std::move(rules), [channel = std::move(channel), shared]() -> std::unique_ptr<ArmSubscription> {
                        return std::make_unique<TypedArmSubscription<T>>(channel.subscribe(), shared);
                      }};
}

template <class T>
BroadcastArm broadcast_arm(Broadcast<T> channel, ArmRules rules,
                           std::function<std::vector<ServerMessage>(const T&)> to_messages) {
  return broadcast_step_arm<T>(std::move(channel), std::move(rules),
                               [to_messages = std::move(to_messages)](const T& event) { return ArmMessages{to_messages(event), {}}; });
}

// An arm whose messages are read when an event of `events` arrives (from a store, off the
// connection's loop): each event's messages are replaced by what `fetch` gives then. Lags and
// the channel's end pass through unchanged.
BroadcastArm fetching_arm(BroadcastArm events, std::function<boost::asio::awaitable<std::vector<ServerMessage>>()> fetch);

// Forwards the subscription's messages to the client until the subscription is stopped or
// the arm ends the connection (`end`: a closed channel, or a failed send where that ends it).
boost::asio::awaitable<void> forward_arm(std::shared_ptr<ArmSubscription> subscription, ArmRules rules,
                                         ClientOutbound out, std::string peer, std::function<void()> end,
                                         std::shared_ptr<const OpenedAgents> opened_agents = nullptr);

}  // namespace wendro::daemon::server
