#include "daemon/startup/endpoints/local_address_watch.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/net/address_text.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/ranges.h>

#include "daemon/core/logging.hpp"
#include "daemon/startup/endpoints/local_addrs.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;
namespace ip = boost::asio::ip;

bool store_local_addresses(LocalAddressList& list, std::vector<std::string> fresh) {
  static const Log log("wendro_daemon");
  std::unique_lock lock(list.mutex);
  if (list.addresses == fresh) return false;
  log.info("local addresses changed", {kv("addresses", fmt::format("{}", fresh))});
  list.addresses = std::move(fresh);
  return true;
}

asio::awaitable<void> local_address_watch_task(asio::thread_pool& pool, std::shared_ptr<config::SharedConfig> config,
                                               std::shared_ptr<LocalAddressList> list,
                                               std::chrono::milliseconds period) {
  Timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    const auto current = config->snapshot();
    const bool include_dns_name = current->tls_cert.has_value() && current->tls_key.has_value();
    auto fresh = co_await run_blocking(
        pool, [&include_dns_name] { return detect_local_addresses(system_address_sources(), include_dns_name); });
    store_local_addresses(*list, std::move(fresh));
  }
}

Result<std::vector<ip::address>> host_interface_addresses() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return failf("listing interface addresses: {}", std::strerror(errno));
  std::vector<ip::address> out;
  for (auto* i = head; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto& a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
      out.emplace_back(ip::address_v4(ntohl(a.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), a->sin6_addr.s6_addr, bytes.size());
      out.emplace_back(ip::address_v6(bytes, a->sin6_scope_id));
    }
  }
  ::freeifaddrs(head);
  return out;
}

bool is_local_address(const ip::address& address, const InterfaceAddresses& interfaces) {
  static const Log log("wendro_daemon::local_addrs");
  const ip::address a = net::unmapped(address);
  if (a.is_loopback()) return true;  // 127/8 and ::1
  auto list = interfaces();
  if (!list) {
    log.warn("cannot list interface addresses; only loopback counts as local", {kv("error", list.error().to_string())});
    return false;
  }
  // IPv6 addresses compare without their interface scope.
  auto same = [&](const ip::address& b) {
    if (a.is_v4() != b.is_v4()) return false;
    if (a.is_v4()) return a.to_v4() == b.to_v4();
    return a.to_v6().to_bytes() == b.to_v6().to_bytes();
  };
  return std::any_of(list->begin(), list->end(), same);
}

}  // namespace wendro::daemon
