#pragma once
// The two probes every discovery source uses: a TCP connect under the process-wide limit on
// connection attempts, and the identity request that tells a daemon of this system from
// anything else listening.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/discovery/records.hpp"
#include "util/net/socket_fwd.hpp"

namespace wendro::daemon::discovery {

// A counting semaphore for coroutines on any executor: acquire() waits for a permit, release()
// hands it to the longest waiter (resumed on its own executor) or back to the pool.
class ProbePermits {
 public:
  explicit ProbePermits(std::size_t permits) : available_(permits) {}
  boost::asio::awaitable<void> acquire();
  void release();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<std::move_only_function<void()>> waiters_;
};

inline constexpr std::size_t kProbePermits = 256;
// Created on first use with 256 permits and kept for the life of the process: every
// connection attempt of every discovery holds one.
ProbePermits& discovery_probe_permits();

// True when a TCP connection to "host:port" opened within `limit`, counted from the moment a
// permit was obtained. Nothing is sent; the connection is closed at once.
boost::asio::awaitable<bool> probe_tcp_port(std::string address, std::chrono::milliseconds limit);

inline constexpr std::chrono::seconds kIdentityLimit{3};
inline constexpr std::size_t kIdentityBodyLimit = 64 * 1024;
// GET /identify over plain HTTP to "host:port", the whole exchange within 3 s: a 2xx answer whose
// body (at most 64 KiB) is JSON is a daemon's; anything else is unreachable.
boost::asio::awaitable<IdentityProbe> probe_daemon_identity(std::string address);

// A plain-HTTP GET of `path` at "host:port" within `limit`: the status and the body (at most
// `body_limit` bytes); none on any failure.
struct PlainAnswer {
  unsigned status = 0;
  std::string body;
};
boost::asio::awaitable<std::optional<PlainAnswer>> plain_http_get(std::string address, std::string path,
                                                                 std::chrono::milliseconds limit, std::size_t body_limit);

// "host" and "port" of "host:port" (the host may be an IPv6 text without brackets, or bracketed).
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> split_address(std::string_view address);

// Resolves the target and connects `socket` to the first of its addresses that answers; true
// once the connection is open. One instance for every probe that opens a connection.
boost::asio::awaitable<bool> connect_to(const HostPort& target, net::TcpSocket& socket);

// `probe` run under `limit`: its answer, none when the limit came first (the probe is then
// cancelled and awaited). One instance of the race for every probe.
boost::asio::awaitable<std::optional<bool>> within_limit(std::chrono::milliseconds limit, boost::asio::awaitable<bool> probe);

}  // namespace wendro::daemon::discovery
