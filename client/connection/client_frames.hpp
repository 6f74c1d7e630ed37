#pragma once
// The client's own WebSocket frames, written to the stream under the WebSocket while none of
// its writes is under way: the sign-in and the request that follows it, and the close of a
// connection whose replies are all in. Each goes out whole in the system call that starts it
// when the socket takes it, as on a fresh connection it always does.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/net/byte_stream.hpp"

namespace wendro::client {

inline constexpr std::uint8_t kTextFrame = 0x1;
inline constexpr std::uint8_t kCloseFrame = 0x8;

// One final frame of `opcode` carrying `payload`, masked with `mask` as a client's frames are.
void append_client_frame(std::string& out, std::uint8_t opcode, std::string_view payload,
                         const std::array<std::uint8_t, 4>& mask);

// Writes `bytes` whole: at once on a TCP stream that enforces no deadline of its own, the
// rest (if the socket takes only part) through the stream.
boost::asio::awaitable<net::error_code> write_frames(net::ByteStream& stream, std::string bytes);

}  // namespace wendro::client
