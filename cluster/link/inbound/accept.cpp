// The peer port: strangers are admitted within the pending limits, then served to the end of
// their hello phase (cluster/link/inbound/inbound.cpp).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "cluster/admission/preauth_reader.hpp"
#include "cluster/link/inbound/inbound.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "util/net/address_text.hpp"
#include "util/log/log.hpp"
#include "util/net/transports.hpp"
#include "util/own_strand.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Groups the two kinds of error that mean the peer sent bad bytes: Beast's own bad-payload code
// and the refusals recognised by is_preauth_refusal. The hello phase uses it to tell such a peer
// from an ordinary read failure.
bool is_malformed_frame_error(const net::error_code& ec) {
  return ec == boost::beast::websocket::error::bad_frame_payload || is_preauth_refusal(ec);
}

// Each setup step runs only while `ec` is clear, so the first failure is the one reported, and the
// members are set after listening has succeeded. Returns the port actually bound.
Result<std::uint16_t> PeerTransport::start_peer_server(const asio::ip::tcp::endpoint& at) {
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(executor_);
  boost::system::error_code ec;
  acceptor->open(at.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  // On the IPv6 wildcard address, clearing v6_only lets the one socket take IPv4 connections too.
  // The option has to be set before bind.
  if (!ec && at.address().is_v6() && at.address().is_unspecified()) acceptor->set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failf("binding peer server to {}: {}", net::endpoint_text(at), ec.message());
  // Read back from the socket because a requested port of 0 makes the system choose one.
  peer_port_ = acceptor->local_endpoint().port();
  acceptor_ = acceptor;
  kLog.info("peer server listening", {log::kv("addr", net::address_port_text(at.address(), peer_port_.load()))});
  asio::co_spawn(executor_, peer_accept_loop(acceptor), asio::detached);
  return peer_port_.load();
}

asio::awaitable<void> PeerTransport::peer_accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
  // Keeps the transport alive for as long as the loop runs; every admitted connection gets a copy
  // as well.
  auto self = shared_from_this();
  while (acceptor->is_open()) {
    // Each accepted socket gets its own strand, so one connection's handlers never overlap while
    // separate connections can still run in parallel.
    auto [ec, accepted] = co_await acceptor->async_accept(asio::make_strand(executor_), kTuple);
    asio::ip::tcp::socket socket(std::move(accepted));
    // The acceptor may have been closed while a successful accept was being delivered; that socket
    // is then dropped unserved.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) break;
    if (ec) {
      boost::system::error_code local_ec;
      const auto local = acceptor->local_endpoint(local_ec);
      kLog.error("peer accept error", {log::kv("addr", local_ec ? std::string() : net::endpoint_text(local)),
                                      log::kv("error", ec.message())});
      // Out of descriptors: pause rather than spin.
      wendro::Timer pause(executor_, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    boost::system::error_code rec;
    auto remote = socket.remote_endpoint(rec);
    // A peer that has already gone has no remote endpoint, so it is dropped here before it reaches
    // admission.
    if (rec) continue;
    const auto key = source_key_for(remote);
    const std::size_t known_nodes = known_source_nodes(key);
    const bool known = known_nodes > 0;
    const auto label = peer_source_label(remote);
    // Admission is decided before a coroutine is spawned or TLS begins, so a refused connection
    // costs little more than the accept and is closed without a reply.
    auto admitted = admit_inbound_peer(*admission_, key, known_nodes, wendro::Clock::real().now_steady());
    if (auto* refusal = std::get_if<AdmissionRefusal>(&admitted)) {
      log_inbound_refusal(*admission_, label, *refusal);
      socket.close(rec);
      continue;
    }
    configure_peer_socket(socket);
    // Taken before the spawn because the socket is moved in that same call.
    auto executor = socket.get_executor();
    // The permit moves into the Inbound, which serve_inbound owns, so it is held until the hello
    // phase ends.
    Inbound in{self, remote, label, key, known, std::move(std::get<AdmissionPermit>(admitted))};
    asio::co_spawn(executor, serve_inbound(std::move(in), std::move(socket)), asio::detached);
  }
}

}  // namespace wendro::cluster
