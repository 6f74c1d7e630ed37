#pragma once
// The stop path: waits for SIGINT (Ctrl+C), SIGTERM (the service stop) or the internal
// shutdown trigger (hand-off to a replacement), marks the daemon as draining, and asks the
// client server to shut down gracefully.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "daemon/server/notice.hpp"

namespace wendro::daemon {

namespace server {
class ClientServerHandle;  // daemon/server/http/server.hpp
}  // namespace server

// Fired once by whoever makes room for a replacement process.
class ShutdownTrigger {
 public:
  void fire() { notice_.fire(); }
  bool fired() const { return notice_.fired(); }
  server::Notice& notice() { return notice_; }

 private:
  server::Notice notice_;
};

// SIGINT and SIGTERM, caught from the moment this is created (signals that arrive before the
// drain task waits are kept). Empty when the handlers could not be installed.
std::shared_ptr<boost::asio::signal_set> stop_signals(boost::asio::any_io_executor ex);

struct DrainInputs {
  std::shared_ptr<boost::asio::signal_set> signals;
  std::shared_ptr<ShutdownTrigger> trigger;
  std::shared_ptr<std::atomic<bool>> draining;
  std::shared_ptr<server::ClientServerHandle> server;
  std::uint64_t drain_timeout_secs = 10;  // for the cluster drain
  // In cluster mode: the final summaries to every peer and the wait for what they start; the
  // number of peers, or none when the limit ran out. Empty standalone.
  std::function<boost::asio::awaitable<std::optional<std::size_t>>(std::chrono::seconds)> cluster_drain;
  std::chrono::milliseconds grace{50000};
};

// Runs on a strand of the main io_context.
boost::asio::awaitable<void> drain_and_handoff(DrainInputs inputs);

}  // namespace wendro::daemon
