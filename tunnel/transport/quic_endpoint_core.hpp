#pragma once
// The shared state behind a QUIC endpoint and its connections (quic_endpoint.cpp,
// quic_streams.cpp). One mutex guards an endpoint and every connection on it: the receive loop,
// the timer loop and the tasks reading and writing streams each take it for a short step and
// never hold it across a wait. Changes are announced on signals that waiting tasks listen on.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/transport/p2p_transport.hpp"
#include "tunnel/transport/paths.hpp"
#include "tunnel/transport/quic_engine.hpp"
#include "tunnel/transport/relay_client.hpp"
#include "util/async/change_signal.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::tunnel::quic_detail {

using ConnectionId = std::vector<std::uint8_t>;

QuicConnection::Nanos steady_nanos();
std::chrono::steady_clock::time_point steady_time(QuicConnection::Nanos nanos);

struct EndpointCore;

struct ConnectionCore {
  std::weak_ptr<EndpointCore> endpoint;
  std::unique_ptr<QuicConnection> quic;
  DatagramPath* path = nullptr;  // the endpoint's path this connection's datagrams take
  PathAddress remote;
  std::vector<ConnectionId> routes;  // the ids this connection is reachable under now
  std::deque<std::int64_t> new_bidi;
  std::deque<std::int64_t> new_uni;
  async::ChangeSignal changed;
  bool retired = false;  // closed and its close sent: gone from the routing table
};

struct PendingIncoming {
  DatagramPath* path = nullptr;
  Datagram initial;
  ConnectionId id;
};

struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
  boost::asio::any_io_executor executor;
  identity::IdentityKeyPair key;
  std::vector<std::string> alpns;
  std::unique_ptr<DatagramPath> path;        // direct UDP
  std::unique_ptr<RelayPath> relay;          // through the relay, when one is configured
  std::optional<std::string> relay_url;
  std::string relay_ca_file;                 // trust anchors for https relays; empty: the system's
  // Relays of remotes that use another one, joined on a first dial through each and kept.
  std::map<std::string, std::unique_ptr<RelayPath>> other_relays;

  std::mutex mutex;
  bool closed = false;
  std::map<ConnectionId, std::shared_ptr<ConnectionCore>> routes;
  std::set<std::shared_ptr<ConnectionCore>> connections;
  std::deque<PendingIncoming> incoming;
  async::ChangeSignal incoming_changed;
  async::ChangeSignal timers_changed;

  EndpointCore(boost::asio::any_io_executor executor, identity::IdentityKeyPair key)
      : executor(std::move(executor)), key(std::move(key)) {}

  // With the mutex held: a new connection joins the routing table.
  void adopt(const std::shared_ptr<ConnectionCore>& connection);
  // With the mutex held, after anything touched a connection: its datagrams go out, its routes
  // follow its ids, new streams are sorted, and waiting tasks are woken.
  void service(ConnectionCore& connection);
  // With the mutex held: every connection closed, the loops told to end.
  void shut_down();
};

// Releases a connection when the application's last handle on it (the connection or one of its
// streams) is dropped: it closes with code 0 and no reason if nobody closed it.
struct ConnectionHold {
  ConnectionHold(std::shared_ptr<EndpointCore> endpoint, std::shared_ptr<ConnectionCore> connection)
      : endpoint(std::move(endpoint)), connection(std::move(connection)) {}
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;
  std::shared_ptr<EndpointCore> endpoint;
  std::shared_ptr<ConnectionCore> connection;
  ~ConnectionHold();
};

std::shared_ptr<Connection> make_connection_handle(std::shared_ptr<ConnectionHold> hold);

}  // namespace wendro::tunnel::quic_detail
