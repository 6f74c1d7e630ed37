// A client connection's stream ends its closing handshake at once: the teardown closes the
// socket, and a cancellation signalled before its end is reported ends it with operation_aborted.

#include "daemon/server/ws/socket_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>

namespace wendro::daemon::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

TEST(SocketStreamTeardown, EndsAtOnceAndHearsACancellation) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "left to end");
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    SocketStream stream(acceptor.accept(), std::make_shared<Deadline>());

    asio::cancellation_signal signal;
    std::optional<net::error_code> ended;
    stream.async_teardown(boost::beast::role_type::server,
                          asio::bind_cancellation_slot(signal.slot(), [&](net::error_code ec) { ended = ec; }));
    if (cancelled) signal.emit(asio::cancellation_type::terminal);
    io.run_for(1s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, cancelled ? net::error_code(asio::error::operation_aborted) : net::error_code{}) << ended->message();
    EXPECT_FALSE(stream.remote()) << "the socket is closed either way";
    signal.emit(asio::cancellation_type::terminal);  // after the end: touches nothing
    io.restart();
    io.run_for(20ms);
  }
}

}  // namespace
}  // namespace wendro::daemon::server
