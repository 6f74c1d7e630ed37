#pragma once
// Beast's WebSocket over a ByteStream, for the echo server; its accept is compiled apart
// (echo_accept.cpp) from the message loop, so that neither file grows slow to compile.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "util/net/byte_stream.hpp"

namespace wendro::tls::testing {

using BeastWebSocket = boost::beast::websocket::stream<net::ByteStream&>;

boost::asio::awaitable<boost::system::error_code> accept_websocket(BeastWebSocket& ws);

}  // namespace wendro::tls::testing
