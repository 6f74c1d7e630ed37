/*
 * Probes a slot's port or web address over TCP, again and again, until it answers or its time is
 * up. wait_until_ready drives the loop and probe_ready makes one attempt, against a host that
 * probe_host works out from the cluster record. Each probe opens its own connection and closes it,
 * so nothing carries over to the next one. Connect, write and read errors all fold into "not
 * ready"; only the wait turns that into a failure, once the time has run out.
 */
#include "client/commands/projects/slot_readiness.hpp"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/net/transports.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace asio = boost::asio;

namespace {

// Applies separately to connecting and to the HTTP exchange, so one http probe can take about four
// seconds.
constexpr auto kAttemptLimit = std::chrono::seconds(2);
constexpr auto kProbeEvery = std::chrono::milliseconds(500);

// An optional "+" and one or more digits, at most 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next step and never passes
    // 655359: a long run of digits cannot wrap around.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are not negative and pass
  // through unchanged instead of matching the control test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A TCP connection to host and port within the attempt limit; none when it did not connect.
Task<std::unique_ptr<net::ByteStream>> connect_within_limit(const std::string& host, std::uint16_t port) {
  auto deadline = Clock::real().now_steady() + kAttemptLimit;
  auto [ec, stream] = co_await net::connect_tcp(host, port, deadline);
  if (ec || !stream) co_return nullptr;
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move is spelled out.
  co_return std::move(stream);
}

// Writes the request and reads the first five bytes of the answer within the attempt limit.
Task<bool> answers_http(net::ByteStream& stream, const WaitForUrl& url) {
  // One new deadline covers both the write and the read.
  stream.expires_at(Clock::real().now_steady() + kAttemptLimit);
  const std::string request =
      fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\nConnection: close\r\n\r\n", url.path, url.host);
  // as_tuple hands errors back as values, so a dropped connection gives false instead of an
  // exception. The buffer only refers to the request text, which must live until the write is
  // done.
  auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  if (write_ec) co_return false;
  std::array<char, 5> head{};
  // Completes only with all five bytes or an error, so a shorter answer is not ready. The status
  // is not looked at: a 404 counts as an answer.
  auto [read_ec, read] = co_await asio::async_read(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  co_return !read_ec && read == head.size() && std::string_view(head.data(), head.size()) == "HTTP/";
}

}  // namespace

std::string host_without_port(std::string_view address) {
  const std::string_view text = text::trim_space(address);
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // For "[::1]:7000" the bracket closes at 4, so three characters from 1 give "::1". Without a
    // closing bracket the rest of the text is taken.
    return std::string(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const auto colon = text.rfind(':');
  // A second colon further left means a bare IPv6 address such as "fe80::1", whose last group must
  // not be cut off as a port.
  if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos)
    return std::string(text);
  if (!port_number(text.substr(colon + 1))) return std::string(text);
  return std::string(text.substr(0, colon));
}

Result<std::string> probe_host(const ClusterInfo& cluster, const std::optional<Uuid>& target,
                               const std::optional<std::string>& connection_host) {
  if (!target || *target == cluster.node_id) {
    if (connection_host) return *connection_host;
    if (!cluster.addresses.empty()) return host_without_port(cluster.addresses.front());
    return std::string("127.0.0.1");
  }
  for (const auto& peer : cluster.peers)
    if (peer.id == *target) return host_without_port(peer.address);
  return failf("node {} is not in this cluster", target->to_string());
}

Result<WaitForUrl> parse_wait_for_url(std::string_view url, std::string_view probe_host) {
  WaitForUrl out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.https = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return failf("{} is not an http or https address", url);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  std::string_view host = authority;
  out.port = out.https ? 443 : 80;
  const auto colon = authority.rfind(':');
  const bool after_bracket = colon != std::string_view::npos && colon > 0 && authority[colon - 1] == ']' &&
                             !authority.starts_with('[');
  // In "[::1]" the last colon lies inside the brackets and "1]" is no number, so the scheme's
  // default port stays.
  if (colon != std::string_view::npos && !after_bracket) {
    if (auto port = port_number(authority.substr(colon + 1))) {
      host = authority.substr(0, colon);
      out.port = *port;
    }
  }
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0";
  out.host = loopback ? std::string(probe_host) : std::string(host);
  return out;
}

Task<bool> probe_ready(const Readiness& readiness, std::string probe_host) {
  if (const auto* port = std::get_if<Readiness::Port>(&readiness.v)) {
    auto stream = co_await connect_within_limit(probe_host, port->port);
    if (stream) stream->close();
    co_return stream != nullptr;
  }
  // An address that does not parse is reported as not ready, like a refused connection.
  auto url = parse_wait_for_url(std::get<Readiness::Http>(readiness.v).url, probe_host);
  if (!url) co_return false;
  auto stream = co_await connect_within_limit(url->host, url->port);
  if (!stream) co_return false;
  // A listener that takes the connection is enough for https: no handshake is tried.
  bool ready = url->https;
  if (!ready) ready = co_await answers_http(*stream, *url);
  stream->close();
  co_return ready;
}

std::string readiness_debug_text(const Readiness& readiness) {
  if (const auto* port = std::get_if<Readiness::Port>(&readiness.v)) return fmt::format("Port {{ port: {} }}", port->port);
  return fmt::format("Http {{ url: {} }}", debug_quoted(std::get<Readiness::Http>(readiness.v).url));
}

Task<Result<void>> wait_until_ready(std::string slot_name, Readiness readiness, std::string probe_host,
                                    std::chrono::seconds timeout) {
  auto& clock = Clock::real();
  const auto start = clock.now_steady();
  for (;;) {
    const bool ready = co_await probe_ready(readiness, probe_host);
    if (ready) co_return Result<void>{};
    // Tested after the probe, so even a zero timeout gets one attempt, and a slow last probe can
    // end past the limit.
    if (clock.now_steady() - start >= timeout)
      co_return failf("slot `{}` was not ready after {}s ({})", slot_name, timeout.count(),
                      readiness_debug_text(readiness));
    // The pause starts when a probe ends, so slow probes are spaced further apart than 500 ms.
    co_await clock.wait_for(kProbeEvery);
  }
}

}  // namespace wendro::client
