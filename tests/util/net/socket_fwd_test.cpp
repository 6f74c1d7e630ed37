// The forward-declared socket names are Asio's own types, whichever header comes first: the
// names are declared before the full headers here, after them everywhere a source file includes
// its socket headers ahead of ours.
#include "util/net/socket_fwd.hpp"

#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace wendro::net {
namespace {

static_assert(std::is_same_v<TcpEndpoint, boost::asio::ip::tcp::endpoint>);
static_assert(std::is_same_v<TcpSocket, boost::asio::ip::tcp::socket>);
static_assert(std::is_same_v<TcpAcceptor, boost::asio::ip::tcp::acceptor>);
static_assert(std::is_same_v<LocalSocket, boost::asio::local::stream_protocol::socket>);

}  // namespace
}  // namespace wendro::net
