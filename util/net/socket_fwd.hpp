#pragma once
// Names of Asio's TCP and local stream socket types, for headers that only pass sockets,
// endpoints and acceptors along. The full socket headers (`<boost/asio/ip/tcp.hpp>`,
// `<boost/asio/local/stream_protocol.hpp>`) bring resolvers, socket streams and their timers
// into every file that includes them; files that open, read or look into a socket include them
// themselves. The types are the very ones those headers define (`TcpEndpoint` is
// `ip::tcp::endpoint`, and so on).
//
// The template declarations follow Asio's own guards, so the defaulted executor argument is
// declared once whichever header comes first.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/basic_endpoint.hpp>

namespace boost::asio {

#if !defined(BOOST_ASIO_BASIC_STREAM_SOCKET_FWD_DECL)
#define BOOST_ASIO_BASIC_STREAM_SOCKET_FWD_DECL
template <typename Protocol, typename Executor = any_io_executor>
class basic_stream_socket;
#endif

#if !defined(BOOST_ASIO_BASIC_SOCKET_ACCEPTOR_FWD_DECL)
#define BOOST_ASIO_BASIC_SOCKET_ACCEPTOR_FWD_DECL
template <typename Protocol, typename Executor = any_io_executor>
class basic_socket_acceptor;
#endif

namespace ip {
class tcp;
}  // namespace ip

namespace local {
class stream_protocol;
}  // namespace local

}  // namespace boost::asio

namespace wendro::net {

using TcpEndpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>;       // ip::tcp::endpoint
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp>;        // ip::tcp::socket
using TcpAcceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp>;    // ip::tcp::acceptor
using LocalSocket = boost::asio::basic_stream_socket<boost::asio::local::stream_protocol>;  // local::stream_protocol::socket

}  // namespace wendro::net
