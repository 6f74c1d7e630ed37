#pragma once
// The HTTP exchanges a trusted web relay carries for the watch API: one bidirectional stream an
// exchange, the request head as a text frame, the body as a binary frame when the route reads
// one, and back the response head (a text frame), the reply body (a binary frame) and the end
// of the node's sending half. Each exchange holds one of its connection's exchange slots and a
// pre-auth permit for its whole life.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/http/pre_auth_limiter.hpp"
#include "daemon/server/http/relayed_exchange.hpp"
#include "tunnel/transport/p2p_transport.hpp"
#include "util/net/socket_fwd.hpp"

namespace wendro::daemon::tunnel {

inline constexpr unsigned kWebRelayExchangeSlots = 4;
inline constexpr std::chrono::seconds kWebRelayExchangeTimeout{30};
inline constexpr std::chrono::seconds kWebRelayIdle{120};
inline constexpr std::uint32_t kMaxWebRelayRequestHead = 8192;

// One of a connection's exchange slots, given back when it is dropped.
class ExchangeSlot {
 public:
  // A slot of `in_use`'s connection when fewer than `limit` are taken; none otherwise.
  static std::optional<ExchangeSlot> try_take(const std::shared_ptr<std::atomic<unsigned>>& in_use, unsigned limit);
  ExchangeSlot(ExchangeSlot&& other) noexcept : in_use_(std::move(other.in_use_)) {}
  ExchangeSlot& operator=(ExchangeSlot&&) = delete;
  ExchangeSlot(const ExchangeSlot&) = delete;
  ~ExchangeSlot();

 private:
  explicit ExchangeSlot(std::shared_ptr<std::atomic<unsigned>> in_use) : in_use_(std::move(in_use)) {}
  std::shared_ptr<std::atomic<unsigned>> in_use_;
};

// The response head: "status", "content_type" (always "application/json"), then "resp_sig" and
// "retry_after" only when the reply has them.
std::string web_relay_response_head(const server::RelayedReply& reply);

// One exchange in the wire form above, on `stream`. An error: the head could not be read (the
// stream is released unanswered) or the reply could not be written.
boost::asio::awaitable<Result<void>> serve_web_relay_http(wendro::tunnel::StreamPair& stream,
                                                          const server::RelayedExchangeServer& serve,
                                                          const net::TcpEndpoint& client);

// The exchange as its own task: within `limit`, logging a failure or the time-out at DEBUG; the
// slot and the permit are given back however it ends.
boost::asio::awaitable<void> relay_web_http_exchange(wendro::tunnel::StreamPair stream, net::TcpEndpoint client,
                                                     server::RelayedExchangeServer serve, ExchangeSlot slot,
                                                     PreAuthPermit permit,
                                                     std::chrono::milliseconds limit = kWebRelayExchangeTimeout);

}  // namespace wendro::daemon::tunnel
