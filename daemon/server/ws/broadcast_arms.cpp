#include "daemon/server/ws/broadcast_arms.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/server/ws/send_to_client.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

bool arm_admits(ArmAudience audience, const ConnectionIdentity& identity) {
  switch (audience) {
    case ArmAudience::all_but_session_credential: return identity.session_credential() == nullptr;
    case ArmAudience::admin_only: return identity.is_admin();
  }
  return false;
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
    for (const auto& message : std::get<ArmMessages>(*step).messages) {
      if (send_to_client(out, message)) continue;
      if (rules.failed_send == FailedSend::ignored) break;
      end();
      co_return;
    }
  }
}

}  // namespace wendro::daemon::server
