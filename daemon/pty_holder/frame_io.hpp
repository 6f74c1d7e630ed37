#pragma once
// Holder frames over a connected local stream socket.

#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "protocol/holder/holder_frame.hpp"
#include "util/error.hpp"

namespace wendro::daemon::pty_holder {

using Socket = boost::asio::local::stream_protocol::socket;

// One frame; none when the peer closed the connection between frames (also when it closed in
// the middle of the 4 length bytes). A length outside 1 to 4 MiB is refused before any payload
// byte is read; a connection that ends inside a payload is "unexpected end of stream".
boost::asio::awaitable<Result<std::optional<holder::Frame>>> read_frame(Socket& socket);

// Writes the whole frame.
boost::asio::awaitable<Result<void>> send_frame(Socket& socket, const holder::Frame& frame);
// Writes an output frame from its parts, without copying the data into one buffer.
boost::asio::awaitable<Result<void>> send_output(Socket& socket, std::uint64_t offset, std::string_view data);

}  // namespace wendro::daemon::pty_holder
