#pragma once
// An HTTP exchange that reached this node through a web relay instead of a socket: the request
// comes as frames read one at a time (its head, then its body when the route takes one), and the
// reply goes back as a status, a body and the reply's signature headers. The tunnel side reads
// and writes the frames; the API that serves the request sees only this shape.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace wendro::daemon::server {

// Why the next frame of a relayed exchange could not be had.
struct RelayFrameError {
  bool too_large = false;  // the frame breaks its limit or its form (the body's 413)
  std::string message;
};
// The next frame's payload, at most `max` bytes.
using RelayFrameReader =
    std::function<boost::asio::awaitable<std::expected<std::string, RelayFrameError>>(std::size_t max)>;

// The answer to one relayed request, as the relay carries it back.
struct RelayedReply {
  std::uint16_t status = 200;
  std::string body;
  std::optional<std::string> signature;
  std::optional<std::uint32_t> retry_after;  // seconds
};

// Serves one relayed request from its frames; `client` stands for the client's address in rate
// limits and audit records. None: the request head could not be read, and nothing is answered.
using RelayedExchangeServer = std::function<boost::asio::awaitable<std::optional<RelayedReply>>(
    RelayFrameReader frames, boost::asio::ip::address client)>;

}  // namespace wendro::daemon::server
