/*
 * Connects a client to an in-process node over loopback and checks the TLS pin, the token proof,
 * pairing and transport errors. In the tests that use a scripted node, client and node are
 * coroutines on the same io_context, driven by run on the test's thread. The node records what it
 * saw, and tests read that log once run has returned, so it needs no lock. A node must be built on
 * the context that run later drives, since nothing else moves its coroutine forward.
 */
#include "util/client_auth/connect_node.hpp"

#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "tests/support/port_reservation.hpp"
#include "tests/util/client_auth/tls_node.hpp"
#include "util/crypto/hex.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/pairing/proofs.hpp"
#include "util/tls/config.hpp"

namespace wendro::client_auth {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::TlsNode;

// A seed of one repeated byte gives the same key on each run; fills 0x51 and 0x52 stand for two
// different nodes.
identity::IdentityKeyPair key_pair(std::uint8_t fill) {
  crypto::Key32 seed;
  seed.fill(fill);
  return *identity::IdentityKeyPair::from_seed(seed);
}

std::string compact(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

// The key must be present and hold a string, because the result of find is dereferenced unchecked.
std::string field(const json::Value& v, std::string_view key) { return v.find(key)->as_string(); }

// Returns when io has no work left, not merely when the task is done, so a node on the same io
// must also finish serving. The optional lets T have no default constructor.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        // Rethrowing here sends the exception out of io.run() into the test, so the empty optional
        // is not dereferenced.
        if (e) std::rethrow_exception(e);
      });
  // A context that has run out of work stays stopped, and run would return at once. The restart
  // allows a second call on the same io, as in the loop over transport failures.
  io.restart();
  io.run();
  return std::move(*out);
}

// Connects to `port` and runs `exchange` over the connection; then leaves.
template <class T>
asio::awaitable<HandshakeResult<T>> connect_and(ConnectTarget target,
                                                std::function<asio::awaitable<HandshakeResult<T>>(ConnectedNode&)> exchange) {
  auto node = co_await open_node_socket(std::move(target));
  if (!node) co_return std::unexpected(std::move(node.error()));
  auto result = co_await exchange(*node);
  // The close happens whether or not the exchange succeeded, and it ends the node's read loop.
  co_await node->socket().close(1000);
  co_return result;
}

// With no pin the client has no expected identity to compare with the node's key.
ConnectTarget target_at(std::uint16_t port, std::optional<identity::NodeIdentity> pin) {
  return {"127.0.0.1", port, true, pin, std::chrono::seconds(10)};
}

// The prover reads node_token and node_key through this when a message arrives, so a test can
// change node_token up to the moment the client connects.
class ConnectNode : public ::testing::Test {
 protected:
  asio::io_context io;
  identity::IdentityKeyPair node_key = key_pair(0x51);
  std::string token = "tok-123";
  // Copied from token, which must therefore be declared first. The node can prove the token unless
  // a test assigns another one.
  std::string node_token = token;
  // Answers prove_identity with a proof made with `node_token`.
  TlsNode::Script prover = [this](const json::Value& m) -> std::vector<std::string> {
    if (field(m, "type") != "prove_identity") return {R"({"type":"error","message":"no"})"};
    auto nonce = *pairing::parse_nonce_hex(field(m, "nonce"));
    // The proof covers the token, the node's public key and the client's nonce, so it has to be
    // computed per request.
    return {compact(json::Object{{"type", "identity_proof"},
                                 {"node_id", "node-5"},
                                 {"node_proof", pairing::identity_proof(node_token, node_key.public_key(), nonce)}})};
  };

  HandshakeResult<std::string> connect_and_prove(TlsNode& node, std::optional<identity::NodeIdentity> pin) {
    return connect_and_prove(io, node, pin);
  }
  // The node must have been built on the same context that is passed here.
  HandshakeResult<std::string> connect_and_prove(asio::io_context& on, TlsNode& node,
                                                 std::optional<identity::NodeIdentity> pin) {
    return run(on, connect_and<std::string>(target_at(node.port(), pin), [this](ConnectedNode& c) {
      // Checked with and without a pin. The handshake then gets the presented identity rather than
      // the pin, which may be absent.
      EXPECT_EQ(c.presented(), node_key.identity());
      return client_auth_handshake(c.link(), token, *c.presented());
    }));
  }
};

TEST_F(ConnectNode, PinnedOrNotTheNodeMustProveTheTokenBeforeItIsSent) {
  for (std::optional<identity::NodeIdentity> pin : {std::optional(node_key.identity()), std::optional<identity::NodeIdentity>()}) {
    SCOPED_TRACE(pin ? "pinned" : "unpinned");
    // A node accepts a single connection, so each pass needs its own node, here with its own
    // context.
    asio::io_context fresh;
    TlsNode node(fresh, node_key, prover);
    auto r = connect_and_prove(fresh, node, pin);
    ASSERT_TRUE(r) << r.error().error.to_string();
    EXPECT_EQ(*r, "node-5");
    // One frame in total means the handshake succeeded on the proof request alone; the checks
    // below show that this frame does not carry the token.
    ASSERT_EQ(node.log().received.size(), 1u);
    EXPECT_TRUE(node.log().received[0].starts_with(R"({"type":"prove_identity","nonce":")"));
    EXPECT_EQ(node.log().received[0].find(token), std::string::npos);
  }
}

TEST_F(ConnectNode, WrongPinIsRefusedBeforeAnyApplicationByte) {
  TlsNode node(io, node_key, prover);
  // The node presents the 0x51 key while the client expects the 0x52 one.
  identity::NodeIdentity pin = key_pair(0x52).identity();
  auto r = connect_and_prove(node, pin);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().auth);
  EXPECT_EQ(r.error().auth->kind, ClientAuthError::Kind::identity_changed);
  EXPECT_EQ(r.error().error.to_string(), "node identity changed: expected " + identity::identity_fingerprint(pin.key) +
                                             ", the node presented " + identity::key_pair_fingerprint(node_key) +
                                             "; the connection was refused before any credential was sent");
  // The node's own TLS handshake failed too, so the client broke off inside TLS and not after the
  // upgrade.
  EXPECT_FALSE(node.log().tls_done);
  EXPECT_FALSE(node.log().upgraded);
  EXPECT_TRUE(node.log().received.empty());
}

TEST_F(ConnectNode, NodeThatCannotProveTheTokenNeverSeesIt) {
  // Only the token differs. The key still matches the pin, so TLS succeeds and the failure has to
  // come from the proof.
  node_token = "another-token";
  TlsNode node(io, node_key, prover);
  auto r = connect_and_prove(node, node_key.identity());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().auth);
  EXPECT_EQ(r.error().auth->kind, ClientAuthError::Kind::token_proof_failed);
}

TEST_F(ConnectNode, PairsWithACodeOverTls) {
  pairing::Salt salt{};
  salt.fill(0x0a);
  const std::string code = "ABCDE12345FGHJK67890";
  // Salt and round count must equal those in the challenge below, or the two sides derive
  // different keys and the proofs do not match.
  crypto::Key32 k = *pairing::pbkdf2_derive(code, salt, 600000);
  // client_nonce stays zero until pair_start fills it; the second message needs it for both
  // proofs. The script holds these locals by reference, so they must outlive run.
  pairing::Nonce client_nonce{}, server_nonce{};
  server_nonce.fill(0x77);
  TlsNode node(io, node_key, [&](const json::Value& m) -> std::vector<std::string> {
    if (field(m, "type") == "pair_start") {
      client_nonce = *pairing::parse_nonce_hex(field(m, "client_nonce"));
      return {compact(json::Object{{"type", "pair_challenge"},
                                   {"kind", "generated"},
                                   {"salt", crypto::hex_encode(salt)},
                                   {"iterations", json::Value(std::uint64_t{600000})},
                                   {"server_nonce", crypto::hex32(server_nonce)}})};
    }
    if (field(m, "client_proof") != pairing::pair_client_proof(k, node_key.public_key(), client_nonce, server_nonce))
      return {R"({"type":"pair_result","success":false,"failure":{"kind":"invalid_proof"}})"};
    // Two frames answer one message, sent in this order: the token comes from the first and the
    // connection id from the second.
    return {compact(json::Object{{"type", "pair_result"},
                                 {"success", true},
                                 {"server_proof", pairing::pair_server_proof(k, node_key.public_key(), client_nonce,
                                                                            server_nonce)},
                                 {"node_id", "node-5"},
                                 {"token", "paired-token"}}),
            R"({"type":"auth_result","success":true,"daemon_version":"1.0.0","platform":"linux-x64","connection_id":"c-1"})"};
  });
  asio::thread_pool blocking(1);
  auto r = run(io, connect_and<PairingOutcome>(target_at(node.port(), node_key.identity()), [&](ConnectedNode& c) {
    // The code is typed in lower case with dashes and a space. It must reduce to
    // ABCDE12345FGHJK67890, the form the node derived its key from, or the client proof is
    // rejected.
    return pair_with_node(c.link(), *c.presented(), "abcde-12345 fghjk-67890", "laptop",
                          json::Object{{"kind", "cli"}}, blocking.get_executor());
  }));
  ASSERT_TRUE(r) << r.error().error.to_string();
  EXPECT_EQ(r->token, "paired-token");
  EXPECT_EQ(r->connection_id, "c-1");
  ASSERT_EQ(node.log().received.size(), 2u);
  // Neither frame may contain the first group of the code in the form used for the derivation.
  for (const auto& sent : node.log().received) EXPECT_EQ(sent.find("ABCDE"), std::string::npos) << sent;
}

TEST_F(ConnectNode, TransportFailuresNameTheAddress) {
  // A port nobody listens on (kept so, where one given up again could be any test's), and a
  // listener that never accepts: the kernel completes the TCP handshake, and the TLS hello goes
  // unanswered.
  const wendro::test_support::PortReservation closed;
  std::uint16_t closed_port = closed.port();
  // No accept is started on this listener, so it leaves no pending work on io and run can return.
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::uint16_t silent_port = silent.local_endpoint().port();

  struct Case {
    std::uint16_t port;
    std::string text;
  } cases[] = {
      {closed_port, fmt::format("failed to connect to wss://127.0.0.1:{}/ws (Wendro nodes speak raw-key TLS; is this a "
                                "Wendro daemon of the same release?)",
                                closed_port)},
      {silent_port, fmt::format("timed out connecting to wss://127.0.0.1:{}/ws", silent_port)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    ConnectTarget target = target_at(c.port, std::nullopt);
    target.timeout = std::chrono::milliseconds(300);
    // The coroutine reads target through the lambda object, a temporary that lives to the end of
    // this statement. That is long enough because run blocks until the task is done.
    auto r = run(io, [&]() -> asio::awaitable<HandshakeResult<ConnectedNode>> { co_return co_await open_node_socket(target); }());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().auth);
    // Only the front entry is compared, so underlying causes further down the chain may vary.
    EXPECT_EQ(r.error().error.chain().front(), c.text);
  }
}

}  // namespace
}  // namespace wendro::client_auth
