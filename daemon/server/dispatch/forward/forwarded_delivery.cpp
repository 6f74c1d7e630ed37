#include "daemon/server/dispatch/forward/forwarded_delivery.hpp"

#include "util/log/log.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;

asio::awaitable<bool> deliver_forwarded_response(::wendro::Clock& clock, Uuid request_id, DeliveryAttempt attempt) {
  static const log::Log log("wendro_daemon::cluster_bridge");
  const auto deadline = clock.now_steady() + kDeliveryBudget;
  ::wendro::Clock::Duration delay = kFirstDeliveryWait;
  for (;;) {
    auto sent = co_await attempt();
    if (sent) co_return true;
    const std::string error = sent.error().to_string();
    // The test looks at the wait that would come next: one that ends exactly at the deadline
    // is still taken.
    if (clock.now_steady() + delay > deadline) {
      log.warn("failed to send forwarded response to peer (gave up after retries)",
               {log::kv("request_id", request_id.to_string()), log::kv("error", error)});
      co_return false;
    }
    log.debug("forwarded response send failed - retrying across peer bounce",
              {log::kv("request_id", request_id.to_string()), log::kv("error", error)});
    co_await clock.wait_for(delay);
    delay = std::min<::wendro::Clock::Duration>(delay * 2, kLongestDeliveryWait);
  }
}

}  // namespace wendro::daemon::server
