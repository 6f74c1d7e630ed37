#include "daemon/startup/endpoints/local_addrs.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <unordered_set>

#include "daemon/core/logging.hpp"
#include "util/json/parser.hpp"
#include "util/net/address_text.hpp"

#include <fmt/ranges.h>

namespace wendro::daemon {
namespace {

bool is_ipv4(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::string ipv4_text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The member "Self" of the status document.
std::optional<json::Value> tailscale_self(const AddressSources& sources) {
  if (!sources.tailscale_status) return std::nullopt;
  auto text = sources.tailscale_status();
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  const json::Value* self = doc->find("Self");
  if (!self) return std::nullopt;
  return *self;
}

// The second dotted part of an address text as an 8-bit number: digits, an optional leading "+",
// no overflow.
std::optional<unsigned> second_part(std::string_view address, std::size_t from) {
  std::string_view part = address.substr(from);
  part = part.substr(0, part.find('.'));
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 255) return std::nullopt;
  }
  return n;
}

// The local address a UDP socket would send from towards the target; connecting sends nothing.
std::optional<std::string> outward_address(const char* ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> found;
  sockaddr_in any{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {INADDR_ANY}, .sin_zero = {}};
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::inet_pton(AF_INET, ip, &to.sin_addr) == 1 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
      (ntohl(local.sin_addr.s_addr) >> 24) != 127)
    found = ipv4_text(local.sin_addr);
  ::close(fd);
  return found;
}

}  // namespace

std::vector<std::string> detect_local_addresses(const AddressSources& sources, bool include_dns_name) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  auto add = [&](const std::string& text) {
    if (seen.insert(text).second) out.push_back(text);
  };
  if (auto self = tailscale_self(sources)) {
    if (const json::Value* ips = self->find("TailscaleIPs"); ips && ips->is_array())
      for (const auto& ip : ips->as_array())
        if (ip.is_string() && is_ipv4(ip.as_string())) add(ip.as_string());
  }
  for (const auto& a : sources.interface_addresses) add(a);
  for (const auto& a : sources.container_addresses) add(a);
  add("127.0.0.1");
  std::sort(out.begin(), out.end());
  if (include_dns_name) {
    if (auto self = tailscale_self(sources)) {
      if (const json::Value* dns = self->find("DNSName"); dns && dns->is_string()) {
        std::string name = dns->as_string();
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (!name.empty() && seen.insert(name).second) out.insert(out.begin(), name);
      }
    }
  }
  static const Log log("wendro_daemon::local_addrs");
  log.debug("detected local addresses", {kv("count", out.size()), kv("addresses", fmt::format("{}", out))});
  return out;
}

bool running_in_container() {
  std::error_code ec;
  if (std::filesystem::exists("/.dockerenv", ec) || std::filesystem::exists("/run/.containerenv", ec)) return true;
  std::ifstream cgroup("/proc/1/cgroup");
  if (!cgroup) return false;
  const std::string text((std::istreambuf_iterator<char>(cgroup)), std::istreambuf_iterator<char>());
  return text.find("docker") != std::string::npos || text.find("containerd") != std::string::npos;
}

bool is_virtual_interface_name(std::string_view name) {
  if (name.size() == 15 && name.starts_with("br-") &&
      std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return true;
  for (std::string_view prefix : {"docker", "veth", "podman", "cni", "flannel", "cali", "kube-", "virbr", "lxdbr", "incusbr", "vxlan"})
    if (name.starts_with(prefix)) return true;
  return false;
}

std::vector<std::string> lan_ipv4_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_name && is_virtual_interface_name(i->ifa_name)) continue;
    const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if ((a >> 24) == 127 || (a >> 16) == 0xA9FE) continue;  // loopback, 169.254/16
    out.push_back(ipv4_text(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr));
  }
  ::freeifaddrs(list);
  return out;
}

std::uint8_t address_sort_key(std::string_view address) {
  if (address.size() < 3) return 1;
  if (address.starts_with("127.")) return 3;
  if (address.starts_with("100.")) {
    if (auto n = second_part(address, 4); n && *n >= 64) return 0;
  } else if (net::is_bridge_address(address)) {
    return 2;
  }
  return 1;
}

bool is_container_network_address(std::string_view address) { return address_sort_key(address) == 2; }

AddressSources system_address_sources() {
  AddressSources s;
  s.interface_addresses = lan_ipv4_addresses();
  if (running_in_container())
    for (const char* target : {"172.17.0.1", "10.0.0.1", "192.168.0.1"})
      if (auto a = outward_address(target, 80)) s.container_addresses.push_back(*a);
  return s;
}

}  // namespace wendro::daemon
