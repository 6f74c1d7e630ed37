#pragma once
// A misbehaving dialler of the peer port, byte by byte: plaintext, TLS with any protocol id and
// with or without a key, a hand-made WebSocket upgrade and hand-made frames. What it reports
// is what the port did: the step that failed, and every byte it sent back before it closed.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "util/identity/node_identity.hpp"
#include "util/net/transports.hpp"
#include "util/tls/config.hpp"

namespace wendro::peer_raw {

namespace asio = boost::asio;

struct RawOptions {
  std::string source_ip = "127.0.0.1";  // any 127.x.y.z: strangers from many sources
  std::optional<std::string> plaintext;  // sent instead of TLS
  std::string alpn = "wendro/peer/2";
  std::optional<identity::IdentityKeyPair> key;  // the client key TLS presents
  bool upgrade = true;
  std::vector<std::string> frames;  // raw WebSocket frames sent after the upgrade
  std::chrono::milliseconds wait{3000};  // how long to read what comes back
};

struct RawResult {
  std::string failed;    // the step that failed ("connect", "tls: ...", "upgrade"), empty when none
  std::string received;  // bytes after the upgrade (or everything, for plaintext)
  bool closed = false;   // the port closed the connection within the wait
};

// A masked client frame (FIN set unless `more`).
inline std::string client_frame(std::uint8_t opcode, std::string_view payload, bool more = false) {
  std::string f;
  f.push_back(static_cast<char>((more ? 0 : 0x80) | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// The text payloads of the unmasked server frames in `bytes`.
inline std::vector<std::string> server_texts(std::string_view bytes) {
  std::vector<std::string> out;
  while (bytes.size() >= 2) {
    const auto op = static_cast<std::uint8_t>(bytes[0]) & 0x0F;
    std::uint64_t n = static_cast<std::uint8_t>(bytes[1]) & 0x7F;
    std::size_t at = 2;
    if (n == 126) {
      if (bytes.size() < 4) break;
      n = (std::uint64_t(static_cast<std::uint8_t>(bytes[2])) << 8) | static_cast<std::uint8_t>(bytes[3]);
      at = 4;
    } else if (n == 127) {
      if (bytes.size() < 10) break;
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<std::uint8_t>(bytes[2 + i]);
      at = 10;
    }
    if (bytes.size() < at + n) break;
    if (op == 1) out.emplace_back(bytes.substr(at, n));
    bytes.remove_prefix(at + n);
  }
  return out;
}

template <class Stream>
asio::awaitable<void> read_until_close(Stream& stream, RawResult& out, std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (true) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // race on one thread: its callers (the tool's main, the link fixture) run one-thread loops.
    auto read_or_timeout = stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto r = co_await std::move(read_or_timeout);
    if (r.index() == 1) co_return;
    auto [ec, n] = std::get<0>(r);
    out.received.append(buf, n);
    if (ec) {
      out.closed = true;
      co_return;
    }
  }
}

inline asio::awaitable<RawResult> raw_exchange(std::uint16_t port, RawOptions options) {
  RawResult out;
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(asio::ip::tcp::v4(), ec);
  if (!ec) socket.bind({asio::ip::make_address(options.source_ip), 0}, ec);
  if (!ec) {
    const asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    auto [cec] = co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
    ec = cec;
  }
  if (ec) {
    out.failed = "connect: " + ec.message();
    co_return out;
  }
  if (options.plaintext) {
    co_await asio::async_write(socket, asio::buffer(*options.plaintext), asio::as_tuple(asio::use_awaitable));
    co_await read_until_close(socket, out, options.wait);
    co_return out;
  }
  auto tls = tls::client_tls_config(std::nullopt, options.key, {options.alpn});
  if (!tls) {
    out.failed = "tls settings";
    co_return out;
  }
  auto tcp = net::tcp_byte_stream(std::move(socket));
  tcp->expires_at(std::chrono::steady_clock::now() + options.wait);
  auto [tec, stream] = co_await net::start_tls_client(std::move(tcp), tls->config);
  if (tec) {
    out.failed = "tls: " + tec.message();
    co_return out;
  }
  if (!options.upgrade) co_return out;
  const std::string request =
      "GET /peer HTTP/1.1\r\nHost: peer\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  auto [wec, wn] = co_await asio::async_write(*stream, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  std::string head;
  char c;
  while (!wec && !head.ends_with("\r\n\r\n")) {
    auto [rec, n] = co_await asio::async_read(*stream, asio::buffer(&c, 1), asio::as_tuple(asio::use_awaitable));
    if (rec) {
      wec = rec;
      break;
    }
    head.push_back(c);
  }
  if (wec || !head.starts_with("HTTP/1.1 101")) {
    out.failed = "upgrade";
    out.received = head;
    co_return out;
  }
  for (const auto& frame : options.frames) {
    auto [fec, fn] = co_await asio::async_write(*stream, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    if (fec) break;
  }
  co_await read_until_close(*stream, out, options.wait);
  co_return out;
}

}  // namespace wendro::peer_raw
