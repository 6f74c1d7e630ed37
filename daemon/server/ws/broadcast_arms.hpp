#pragma once
// The daemon-wide channels a client connection forwards to its client: each arm subscribes one
// connection to one channel and turns its events into the messages that client is sent. The
// feature that owns the channel builds the arm (its event type stays out of the connection
// loop); the loop applies the arm's rules: who gets it, what a lag logs, whether a failed send
// ends the connection, and that a closed channel ends it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/ws/client_outbound.hpp"
#include "daemon/server/ws/opened_agents.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {

enum class ArmAudience {
  all_but_session_credential,  // a session credential is sent no broadcast events
  admin_only,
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

// An arm over a typed channel; `to_messages` runs on the connection's loop for each event.
template <class T>
BroadcastArm broadcast_arm(Broadcast<T> channel, ArmRules rules,
                           std::function<std::vector<ServerMessage>(const T&)> to_messages) {
  class Subscription final : public ArmSubscription {
   public:
    Subscription(const Broadcast<T>& channel, std::shared_ptr<const std::function<std::vector<ServerMessage>(const T&)>> f)
        : waiter_(std::make_shared<typename Broadcast<T>::Receiver>(channel.subscribe()), WaitStop{}),
          to_messages_(std::move(f)) {}
    boost::asio::awaitable<std::optional<ArmStep>> next() override {
      auto got = co_await waiter_.next();
      if (!got) co_return std::nullopt;
      using Kind = typename Broadcast<T>::Received::Kind;
      switch (got->kind) {
        case Kind::message: co_return ArmStep{ArmMessages{(*to_messages_)(*got->message)}};
        case Kind::lagged: co_return ArmStep{ArmLagged{got->skipped}};
        case Kind::closed:
        case Kind::empty: break;
      }
      co_return ArmStep{ArmClosed{}};
    }
    void stop() override { waiter_.stop().stop(); }

   private:
    BroadcastWaiter<T> waiter_;
    std::shared_ptr<const std::function<std::vector<ServerMessage>(const T&)>> to_messages_;
  };
  auto shared = std::make_shared<const std::function<std::vector<ServerMessage>(const T&)>>(std::move(to_messages));
  return BroadcastArm{std::move(rules), [channel = std::move(channel), shared]() -> std::unique_ptr<ArmSubscription> {
                        return std::make_unique<Subscription>(channel, shared);
                      }};
}

// Forwards the subscription's messages to the client until the subscription is stopped or
// the arm ends the connection (`end`: a closed channel, or a failed send where that ends it).
boost::asio::awaitable<void> forward_arm(std::shared_ptr<ArmSubscription> subscription, ArmRules rules,
                                         ClientOutbound out, std::string peer, std::function<void()> end,
                                         std::shared_ptr<const OpenedAgents> opened_agents = nullptr);

}  // namespace wendro::daemon::server
