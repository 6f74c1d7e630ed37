#pragma once
// Reading the first flight of a TLS client far enough to choose the server settings: a
// client that accepts a raw public key from the server gets the node's raw key, any other
// client (a browser) gets the configured certificate.

#include <cstdint>
#include <span>
#include <vector>

namespace wendro::tls {

struct ClientHelloScan {
  enum class State {
    incomplete,        // read more bytes and scan again
    complete,          // `message` holds the whole ClientHello handshake message
    not_client_hello,  // not TLS, not a ClientHello first, or unreasonably large
  };
  State state = State::incomplete;
  std::vector<std::uint8_t> message;
};

// Joins the handshake records at the start of `bytes` until the first handshake message is
// whole. The bytes are not consumed; the TLS library reads them again.
ClientHelloScan scan_client_hello(std::span<const std::uint8_t> bytes);

// True when the ClientHello handshake message (type, 3-byte length, body) lists the raw
// public key type among the server certificate types it accepts. Malformed input is false.
bool offers_raw_public_key(std::span<const std::uint8_t> client_hello);

}  // namespace wendro::tls
