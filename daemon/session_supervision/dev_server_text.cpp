// The text side of the dev-server watch: the address in a line of output, and the URLs a port
// is reached at from this node's addresses and its tailnet name.
#include "daemon/session_supervision/dev_server.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/json/parser.hpp"

namespace wendro::daemon::session_supervision {

namespace {

// Both patterns are constant: compiled once, on first use, and shared by every watcher.
const RE2& checked(const RE2& re, const char* what) {
  // A pattern that does not compile is an error in the constant itself, not in the input, so the
  // process stops. `RE2::Quiet` turns off RE2's own error logging, which leaves this message to
  // name the pattern.
  if (!re.ok()) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  return re;
}

const RE2& dev_server_regex() {
  static const RE2 re(R"((?:https?://)?(localhost|0\.0\.0\.0|127\.0\.0\.1|\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-fA-F:]+\]):(\d{2,5}))",
                      RE2::Quiet);
  return checked(re, "dev-server host:port regex is valid");
}

// Matches ESC, "[", parameters, intermediate bytes and one final byte, such as the colour code
// ESC[32m. The raw string passes `\x1b` on for RE2 to interpret.
const RE2& ansi_regex() {
  static const RE2 re(R"(\x1b\[[0-9;?]*[ -/]*[@-~])", RE2::Quiet);
  return checked(re, "ansi regex is valid");
}

// The dot-separated piece after the first, as a number from 0 to 255.
std::optional<unsigned> second_piece(std::string_view address) {
  auto dot = address.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto rest = address.substr(dot + 1);
  // With no further dot `find` gives npos and the rest is kept whole.
  rest = rest.substr(0, rest.find('.'));
  unsigned value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The piece must be a number to its last character: "64x", an empty piece and 300 all give none.
  if (ec != std::errc() || end != rest.data() + rest.size() || value > 255) return std::nullopt;
  return value;
}

void push_url(std::vector<DevServerUrl>& urls, std::string_view host, std::uint16_t port, DevServerUrlKind kind) {
  std::string url = fmt::format("http://{}:{}", host, port);
  // The first entry for a URL wins and keeps its kind, so the order of the calls decides how a
  // duplicate is labelled.
  if (std::any_of(urls.begin(), urls.end(), [&](const DevServerUrl& u) { return u.url == url; })) return;
  urls.push_back({.kind = kind, .url = std::move(url)});
}

}  // namespace

std::optional<DevServerAddress> find_dev_server_address(std::string_view text) {
  std::string plain(text);
  // Colour codes can sit inside an address: "localhost:", ESC[1m, "5173" only matches once the
  // code between them is gone.
  RE2::GlobalReplace(&plain, ansi_regex(), "");
  std::string host, port_text;
  if (!RE2::PartialMatch(plain, dev_server_regex(), &host, &port_text)) return std::nullopt;
  // Parsed into a wider type so that the range can be checked before narrowing: 70000 is refused
  // here, where a direct cast would turn it into 4464. A refused port ends the search; later
  // addresses in the text are not tried.
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || port == 0 || port > 65535) return std::nullopt;
  return DevServerAddress{.host = std::move(host), .port = static_cast<std::uint16_t>(port)};
}

bool is_tailnet_address(std::string_view address) {
  if (!address.starts_with("100.")) return false;
  auto second = second_piece(address);
  return second && *second >= 64 && *second <= 127;
}

bool is_loopback_or_container_address(std::string_view address) {
  if (address.starts_with("127.")) return true;
  // May be empty for a malformed address; the tests below then answer false, and the caller treats
  // it as a LAN address.
  auto second = second_piece(address);
  if (address.starts_with("172.")) return second && *second >= 16 && *second <= 31;
  if (address.starts_with("10.")) return second && (*second == 42 || *second == 43);
  return false;
}

std::vector<DevServerUrl> dev_server_urls(std::uint16_t port, const std::vector<std::string>& addresses,
                                          const std::optional<std::string>& dns_name) {
  std::vector<DevServerUrl> urls;
  if (dns_name) {
    push_url(urls, *dns_name, port, DevServerUrlKind::Tailnet);
  } else if (auto it = std::find_if(addresses.begin(), addresses.end(), [](const std::string& a) { return is_tailnet_address(a); });
             it != addresses.end()) {
    push_url(urls, *it, port, DevServerUrlKind::Tailnet);
  }
  for (const auto& a : addresses)
    if (!is_tailnet_address(a) && !is_loopback_or_container_address(a)) push_url(urls, a, port, DevServerUrlKind::Lan);
  push_url(urls, "localhost", port, DevServerUrlKind::Localhost);
  return urls;
}

std::optional<std::string> tailnet_dns_name(const std::optional<std::string>& status_text) {
  if (!status_text) return std::nullopt;
  auto doc = json::parse(*status_text);
  if (!doc) return std::nullopt;
  const json::Value* self = doc->find("Self");
  const json::Value* dns = self ? self->find("DNSName") : nullptr;
  if (!dns || !dns->is_string()) return std::nullopt;
  // Copied because the trailing dots of a fully qualified name are cut off in place. A name made
  // only of dots ends up empty and counts as absent.
  std::string name = dns->as_string();
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace wendro::daemon::session_supervision
