/*
 * Decides from the text of a host alone, without a DNS look-up, whether it names this machine.
 * Both public rules share check and differ in trimming blanks and in accepting IPv4-mapped
 * addresses.
 */
#include "util/http/loopback.hpp"

#include <arpa/inet.h>

#include <string>

#include "util/text/unicode.hpp"

namespace wendro::http {
namespace {

std::string_view strip_brackets(std::string_view h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

bool is_localhost(std::string_view h) {
  constexpr std::string_view kName = "localhost";
  if (h.size() != kName.size()) return false;
  // Setting bit 0x20 lowers an ASCII capital: 'L' (0x4C) becomes 'l' (0x6C).
  for (std::size_t i = 0; i < h.size(); ++i)
    if ((h[i] | 0x20) != kName[i]) return false;
  return true;
}

bool check(std::string_view host, bool allow_mapped) {
  if (is_localhost(host)) return true;
  std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // Bytes 12 to 15 hold the embedded IPv4 address.
  return allow_mapped && IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return check(strip_brackets(text::trim_unicode_space(host)), true);
}

bool is_update_loopback_host(std::string_view host) { return check(strip_brackets(host), false); }

}  // namespace wendro::http
