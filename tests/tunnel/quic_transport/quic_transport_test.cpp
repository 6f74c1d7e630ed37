// Two QUIC endpoints on 127.0.0.1 with Ed25519 raw keys, driven over real UDP sockets: the
// handshake and its application protocol, a 1 MiB echo on a bidirectional stream, a 1,024-byte
// unidirectional stream read to its end, an application close the peer sees, and a dial to the
// wrong endpoint id refused during the handshake.

#include <gtest/gtest.h>

#if WENDRO_HAVE_QUIC

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tunnel/transport/quic_engine.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::tunnel {
namespace {

using Nanos = QuicConnection::Nanos;

Nanos now() {
  return static_cast<Nanos>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

const sockaddr_in kClientAddress{AF_INET, htons(40001), {htonl(INADDR_LOOPBACK)}, {}};
const sockaddr_in kServerAddress{AF_INET, htons(40002), {htonl(INADDR_LOOPBACK)}, {}};

const std::vector<std::string> kServedProtocols = {"zaph/tunnel/1", "wendro/peer/2", "wendro/web-relay/1",
                                                   "wendro/web-relay-http/1"};

struct UdpSocket {
  int fd = -1;
  PathAddress address;
  UdpSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t length = sizeof in;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    address = PathAddress::of(reinterpret_cast<sockaddr*>(&in), length);
  }
  ~UdpSocket() { ::close(fd); }
};

// A dialler and an accepting endpoint, each on its own socket; `run` moves datagrams and fires
// timers until a condition holds or ten seconds pass.
class Loopback {
 public:
  Loopback() : client_key_(*identity::generate_identity()), server_key_(*identity::generate_identity()) {}

  void dial(const crypto::Key32& remote_id, std::string alpn = "wendro/peer/2") {
    auto dialled = QuicConnection::dial(client_key_, remote_id, std::move(alpn),
                                        {client_socket_.address, server_socket_.address}, now());
    ASSERT_TRUE(dialled) << dialled.error().to_string();
    client = std::move(*dialled);
  }

  bool run(const std::function<bool()>& done) {
    auto deadline = now() + 10ull * 1000 * 1000 * 1000;
    while (now() < deadline) {
      if (done()) return true;
      flush(client.get(), client_socket_, server_socket_);
      flush(server.get(), server_socket_, client_socket_);
      pollfd fds[2] = {{client_socket_.fd, POLLIN, 0}, {server_socket_.fd, POLLIN, 0}};
      ::poll(fds, 2, 5);
      drain(client_socket_, [&](std::span<const std::uint8_t> d) { (void)client->receive(d, now()); });
      drain(server_socket_, [&](std::span<const std::uint8_t> d) {
        if (!server) {
          auto accepted = QuicConnection::accept(server_key_, kServedProtocols, d,
                                                 {server_socket_.address, client_socket_.address}, now());
          if (accepted) server = std::move(*accepted);
        } else {
          (void)server->receive(d, now());
        }
      });
      for (auto* connection : {client.get(), server.get()}) {
        if (connection && connection->timer_due() <= now()) (void)connection->on_timer(now());
      }
    }
    return done();
  }

  identity::IdentityKeyPair client_key_;
  identity::IdentityKeyPair server_key_;
  std::unique_ptr<QuicConnection> client;
  std::unique_ptr<QuicConnection> server;

 private:
  static void flush(QuicConnection* connection, UdpSocket& from, UdpSocket& to) {
    if (!connection) return;
    auto datagrams = connection->take_datagrams(now());
    if (!datagrams) return;
    for (auto& d : *datagrams) ::sendto(from.fd, d.data(), d.size(), 0, to.address.get(), to.address.length);
  }
  static void drain(UdpSocket& socket, const std::function<void(std::span<const std::uint8_t>)>& deliver) {
    std::uint8_t buffer[65536];
    for (;;) {
      auto n = ::recv(socket.fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      deliver({buffer, static_cast<std::size_t>(n)});
    }
  }

  UdpSocket client_socket_;
  UdpSocket server_socket_;
};

TEST(QuicTransport, RawKeyHandshakeStreamsAndClose) {
  Loopback net;
  net.dial(net.server_key_.public_key());
  ASSERT_TRUE(net.run([&] { return net.client->established() && net.server && net.server->established(); }))
      << (net.client->closed() ? net.client->closed()->reason : "no close");
  EXPECT_EQ(net.client->alpn(), "wendro/peer/2");
  EXPECT_EQ(net.server->alpn(), "wendro/peer/2");
  EXPECT_EQ(net.client->remote_id(), net.server_key_.public_key());
  EXPECT_EQ(net.server->remote_id(), net.client_key_.public_key()) << "the acceptor learns the dialler's id";

  // 1 MiB out on a bidirectional stream, echoed back by the acceptor as it arrives.
  std::vector<std::uint8_t> payload(1 << 20);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  auto bidi = net.client->open_bidi_stream();
  ASSERT_TRUE(bidi);
  // In pieces: the send buffer keeps each piece until the peer acknowledges it.
  std::span<const std::uint8_t> all(payload);
  for (std::size_t at = 0; at < payload.size(); at += 300000) {
    auto piece = all.subspan(at, std::min<std::size_t>(300000, payload.size() - at));
    ASSERT_TRUE(net.client->send(*bidi, piece, at + piece.size() == payload.size()));
  }
  EXPECT_EQ(net.client->unacknowledged(*bidi), payload.size());
  std::vector<std::uint8_t> echoed;
  std::optional<std::int64_t> server_side;
  bool echo_finished = false;
  ASSERT_TRUE(net.run([&] {
    for (auto id : net.server->take_new_streams()) server_side = id;
    if (server_side) {
      auto bytes = net.server->take_inbound(*server_side);
      bool finished = net.server->inbound(*server_side)->finished;
      if (!bytes.empty() || (finished && !echo_finished)) {
        (void)net.server->send(*server_side, bytes, finished);
        echo_finished = finished;
      }
    }
    auto back = net.client->take_inbound(*bidi);
    echoed.insert(echoed.end(), back.begin(), back.end());
    return net.client->inbound(*bidi)->finished;
  }));
  EXPECT_EQ(echoed, payload);
  EXPECT_TRUE(net.run([&] { return net.client->unacknowledged(*bidi) == 0; })) << "acknowledged bytes are released";

  // A 1,024-byte unidirectional stream, read to its end.
  auto uni = net.client->open_uni_stream();
  ASSERT_TRUE(uni);
  std::vector<std::uint8_t> hello(1024, 'h');
  ASSERT_TRUE(net.client->send(*uni, hello, true));
  std::vector<std::uint8_t> heard;
  ASSERT_TRUE(net.run([&] {
    for (auto id : net.server->take_new_streams()) EXPECT_EQ(id, *uni);
    auto* in = net.server->inbound(*uni);
    if (!in) return false;
    auto bytes = net.server->take_inbound(*uni);
    heard.insert(heard.end(), bytes.begin(), bytes.end());
    return net.server->inbound(*uni)->finished;
  }));
  EXPECT_EQ(heard, hello);

  net.client->close(0, "done");
  ASSERT_TRUE(net.run([&] { return net.server->closed().has_value(); }));
  EXPECT_TRUE(net.server->closed()->application);
  EXPECT_EQ(net.server->closed()->code, 0u);
  EXPECT_EQ(net.server->closed()->reason, "done");
}

// The handshake is one and a half round trips of datagrams, with no timer in between: on a
// fast path a dial costs its round trips, never a retransmission or a pacing delay.
TEST(QuicTransport, TheHandshakeCompletesWithoutWaitingOnAnyTimer) {
  auto client_key = *identity::generate_identity();
  auto server_key = *identity::generate_identity();
  auto client_address = PathAddress::of(reinterpret_cast<const sockaddr*>(&kClientAddress), sizeof kClientAddress);
  auto server_address = PathAddress::of(reinterpret_cast<const sockaddr*>(&kServerAddress), sizeof kServerAddress);
  // One instant for every call: a datagram held back for any time would never leave.
  const Nanos at = now();
  auto client = QuicConnection::dial(client_key, server_key.public_key(), "wendro/peer/2",
                                     {client_address, server_address}, at);
  ASSERT_TRUE(client);
  std::unique_ptr<QuicConnection> server;
  auto carry = [&](QuicConnection& from, auto&& deliver) {
    auto datagrams = from.take_datagrams(at);
    ASSERT_TRUE(datagrams);
    for (auto& d : *datagrams) deliver(std::span<const std::uint8_t>(d));
  };
  auto to_server = [&](std::span<const std::uint8_t> d) {
    if (!server) {
      auto accepted = QuicConnection::accept(server_key, kServedProtocols, d, {server_address, client_address}, at);
      ASSERT_TRUE(accepted);
      server = std::move(*accepted);
    } else {
      ASSERT_TRUE(server->receive(d, at));
    }
  };
  auto to_client = [&](std::span<const std::uint8_t> d) { ASSERT_TRUE((*client)->receive(d, at)); };
  carry(**client, to_server);  // the dialler's first flight
  ASSERT_TRUE(server);
  carry(*server, to_client);   // the acceptor's answer
  EXPECT_TRUE((*client)->established());
  carry(**client, to_server);  // the dialler's last flight
  EXPECT_TRUE(server->established()) << "the dialler's last handshake flight was held back";
}

// A long-lived connection carries one stream per exchange: a stream both sides finished and
// read leaves no state, and the peer's stream credit comes back (more streams than the 100 it
// grants at once).
TEST(QuicTransport, StreamsThatEndLeaveNoStateBehind) {
  Loopback net;
  net.dial(net.server_key_.public_key());
  ASSERT_TRUE(net.run([&] { return net.client->established() && net.server && net.server->established(); }));
  const std::vector<std::uint8_t> ask{'a', 's', 'k'}, answer{'o', 'k'};
  for (int round = 0; round < 250; ++round) {
    std::optional<std::int64_t> mine;
    ASSERT_TRUE(net.run([&] {
      auto opened = net.client->open_bidi_stream();
      if (opened) mine = *opened;
      return mine.has_value();
    })) << "no stream credit at round " << round;
    ASSERT_TRUE(net.client->send(*mine, ask, true));
    std::optional<std::int64_t> theirs;
    std::vector<std::uint8_t> heard, back;
    ASSERT_TRUE(net.run([&] {
      for (auto id : net.server->take_new_streams()) theirs = id;
      if (theirs && net.server->inbound(*theirs)) {
        auto bytes = net.server->take_inbound(*theirs);
        heard.insert(heard.end(), bytes.begin(), bytes.end());
        if (net.server->inbound(*theirs)->finished) {
          EXPECT_TRUE(net.server->send(*theirs, answer, true));
          net.server->release_inbound(*theirs);
        }
      }
      auto bytes = net.client->take_inbound(*mine);
      back.insert(back.end(), bytes.begin(), bytes.end());
      return net.client->inbound(*mine)->finished;
    }));
    net.client->release_inbound(*mine);
    EXPECT_EQ(heard, ask);
    ASSERT_EQ(back, answer);
  }
  EXPECT_TRUE(net.run([&] { return net.client->tracked_streams() == 0 && net.server->tracked_streams() == 0; }))
      << "client keeps " << net.client->tracked_streams() << ", server " << net.server->tracked_streams();
}

// A reader that leaves mid-stream stops its sender: the sender's queued bytes are dropped (a
// writer waiting on them is not held up) and a later write says why.
TEST(QuicTransport, AReaderThatLeavesStopsTheSender) {
  Loopback net;
  net.dial(net.server_key_.public_key());
  ASSERT_TRUE(net.run([&] { return net.client->established() && net.server && net.server->established(); }));
  auto stream = net.client->open_bidi_stream();
  ASSERT_TRUE(stream);
  // More than the peer's stream window, so bytes are still queued when the stop arrives.
  std::vector<std::uint8_t> lots(8 << 20, 'x');
  ASSERT_TRUE(net.client->send(*stream, lots));
  std::optional<std::int64_t> theirs;
  ASSERT_TRUE(net.run([&] {
    for (auto id : net.server->take_new_streams()) theirs = id;
    return theirs && !net.server->take_inbound(*theirs).empty();
  }));
  net.server->release_inbound(*theirs);
  ASSERT_TRUE(net.run([&] { return net.client->unacknowledged(*stream) == 0; }));
  auto again = net.client->send(*stream, lots);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "the peer stopped reading the stream");
}

TEST(QuicTransport, WrongEndpointIdRefusedDuringHandshake) {
  Loopback net;
  auto stranger = *identity::generate_identity();
  net.dial(stranger.public_key());
  ASSERT_TRUE(net.run([&] { return net.client->closed().has_value(); }));
  EXPECT_FALSE(net.client->closed()->application);
  EXPECT_EQ(net.client->closed()->reason, "the endpoint's key is not the endpoint id dialled");
  EXPECT_FALSE(net.client->remote_id());
  // The acceptor hears of the refusal and never counts the connection as established.
  ASSERT_TRUE(net.run([&] { return net.server && net.server->closed().has_value(); }));
  EXPECT_FALSE(net.server->established());
}

TEST(QuicTransport, UnservedProtocolRefused) {
  Loopback net;
  net.dial(net.server_key_.public_key(), "wendro/unknown/9");
  auto started = now();
  ASSERT_TRUE(net.run([&] { return net.client->closed().has_value(); }));
  EXPECT_LT(now() - started, 2ull * 1000 * 1000 * 1000) << "the refusal reaches the dialler, not a time-out";
  EXPECT_FALSE(net.client->established());
  EXPECT_FALSE(net.client->closed()->application);
  ASSERT_TRUE(net.server);
  EXPECT_TRUE(net.server->closed());
  EXPECT_FALSE(net.server->remote_id()) << "refused before the dialler's key was taken";
}

}  // namespace
}  // namespace wendro::tunnel

#else

TEST(QuicTransport, Skipped) {
  GTEST_SKIP() << "ngtcp2 and its GnuTLS crypto are not installed (libngtcp2-dev, "
                  "libngtcp2-crypto-gnutls-dev): the QUIC transport is not built";
}

#endif
