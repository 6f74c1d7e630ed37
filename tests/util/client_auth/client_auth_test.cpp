#include <deque>
#include <functional>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "util/client_auth/client_auth.hpp"
#include "util/crypto/hex.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::client_auth {
namespace {

using chunked::WsMessage;

identity::NodeIdentity node_key() {
  crypto::Key32 seed;
  seed.fill(0x42);
  return identity::IdentityKeyPair::from_seed(seed)->identity();
}

std::string compact(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

// A node at the other end of the link: each client message goes to `on_message`, whose
// answer frames are queued for the client to read.
class ScriptedNode : public HandshakeLink {
 public:
  std::function<std::vector<WsMessage>(const json::Value&)> on_message;
  std::vector<json::Value> received;
  std::deque<WsMessage> queued;

  Task<Result<void>> send_text(std::string text) override {
    auto v = json::parse(text);
    EXPECT_TRUE(v);
    received.push_back(*v);
    if (on_message)
      for (auto& m : on_message(*v)) queued.push_back(std::move(m));
    co_return Result<void>{};
  }
  Task<chunked::WsPoll> receive() override {
    if (queued.empty()) co_return chunked::WsEnd{};
    WsMessage m = std::move(queued.front());
    queued.pop_front();
    co_return m;
  }
};

// Runs one exchange on an event loop, with a separate pool for blocking work.
template <class T>
T run(Task<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

WsMessage text(std::string s) { return {WsMessage::Kind::text, std::move(s)}; }
WsMessage text(const json::Value& v) { return text(compact(v)); }
WsMessage text(const char* s) { return text(std::string(s)); }

std::string field(const json::Value& v, std::string_view key) { return v.find(key)->as_string(); }

TEST(Address, FormsAndTransportChoice) {
  EXPECT_EQ(node_address(" LocalHost ", 9178, uses_tls(" LocalHost ", false)), "ws://LocalHost:9178/ws");
  EXPECT_EQ(node_address("127.0.0.1", 9178, false), "ws://127.0.0.1:9178/ws");
  EXPECT_EQ(node_address("fd00::5", 9178, true), "wss://[fd00::5]:9178/ws");
  EXPECT_EQ(node_address("[fd00::5]", 9178, true), "wss://[fd00::5]:9178/ws");
  for (std::string_view tls_host : {"127.1", "0.0.0.0", "localhost.", "example.com"}) EXPECT_TRUE(uses_tls(tls_host, false));
  for (std::string_view plain : {"[::1]", "::ffff:127.0.0.2"}) EXPECT_FALSE(uses_tls(plain, false));
  EXPECT_TRUE(uses_tls("localhost", true));
}

TEST(Errors, Texts) {
  identity::NodeIdentity a{}, b{};
  b.key.fill(0xab);
  ClientAuthError changed{ClientAuthError::Kind::identity_changed, a, b};
  EXPECT_EQ(changed.text(),
            "node identity changed: expected 0000-0000-0000-0000, the node presented abab-abab-abab-abab; the "
            "connection was refused before any credential was sent");
  EXPECT_EQ((PairFailure{PairFailure::Kind::locked, 1700000000000}.text()),
            "pairing is locked after too many wrong attempts (until unix ms 1700000000000); setting a new pairing "
            "code on the node clears the lock");
}

HandshakeResult<std::string> run_prove(ScriptedNode& node, std::string token, identity::NodeIdentity presented) {
  return run(client_auth_handshake(node, std::move(token), presented));
}

TEST(TlsDial, PinMismatchIsReportedAsIdentityChanged) {
  identity::NodeIdentity pin{}, shown{};
  shown.key.fill(0xcd);
  auto changed = tls_dial_failure(pin, shown, "wss://n:9178/ws", Error("handshake failed"));
  ASSERT_TRUE(changed.auth);
  EXPECT_EQ(changed.auth->kind, ClientAuthError::Kind::identity_changed);
  EXPECT_EQ(changed.auth->presented, shown);
  // Without a pin, or without a presented key, it is a transport failure.
  for (auto [p, k] : {std::pair{std::optional(pin), std::optional<identity::NodeIdentity>()},
                      {std::optional<identity::NodeIdentity>(), std::optional(shown)}, {std::optional(pin), std::optional(pin)}}) {
    auto e = tls_dial_failure(p, k, "wss://n:9178/ws", Error("handshake failed"));
    EXPECT_FALSE(e.auth);
    EXPECT_EQ(e.error.to_string(),
              "failed to connect to wss://n:9178/ws (Wendro nodes speak raw-key TLS; is this a Wendro daemon of the "
              "same release?): handshake failed");
  }
  EXPECT_EQ(tls_dial_identity(std::nullopt, "wss://n:9178/ws").error().error.to_string(),
            "TLS handshake with wss://n:9178/ws finished without a server key");
  EXPECT_EQ(*tls_dial_identity(shown, "x"), shown);
}

class ProveIdentity : public ::testing::Test {
 protected:
  identity::NodeIdentity presented = node_key();
  ScriptedNode node;
  // Answers with proofs made from these tokens (empty: a wrong proof).
  void answer_with(std::string node_token, std::optional<std::string> cluster_token) {
    node.on_message = [=, this](const json::Value& m) {
      auto nonce = *pairing::parse_nonce_hex(field(m, "nonce"));
      json::Object o{{"type", "identity_proof"}, {"node_id", "n-1"},
                     {"node_proof", pairing::identity_proof(node_token, presented.key, nonce)}};
      if (cluster_token) o.push_back({"cluster_proof", pairing::identity_proof(*cluster_token, presented.key, nonce)});
      return std::vector<WsMessage>{{WsMessage::Kind::ping, ""}, text(json::Value(o))};
    };
  }
};

TEST_F(ProveIdentity, AcceptsEitherProof) {
  answer_with("secret", std::nullopt);
  EXPECT_EQ(*run_prove(node, "secret", presented), "n-1");
  ASSERT_EQ(node.received.size(), 1u);
  EXPECT_EQ(field(node.received[0], "type"), "prove_identity");
  EXPECT_EQ(node.received[0].as_object().size(), 2u);  // the token itself is never sent

  answer_with("other", "secret");
  EXPECT_EQ(*run_prove(node, "secret", presented), "n-1");
}

TEST_F(ProveIdentity, RefusalsAreTokenProofFailures) {
  answer_with("other", "also-other");
  auto wrong = run_prove(node, "secret", presented);
  ASSERT_FALSE(wrong);
  ASSERT_TRUE(wrong.error().auth);
  EXPECT_EQ(wrong.error().auth->kind, ClientAuthError::Kind::token_proof_failed);

  // A proof bound to another identity fails too.
  answer_with("secret", std::nullopt);
  identity::NodeIdentity other{};
  EXPECT_FALSE(run_prove(node, "secret", other));

  for (std::string reply : {R"({"type":"auth_result","success":true})", R"({"type":"error","message":"x"})"}) {
    node.on_message = [=](const json::Value&) { return std::vector<WsMessage>{text(reply)}; };
    auto r = run_prove(node, "secret", presented);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.to_string(),
              "the node could not prove it holds this token for the identity it presented; the token was not sent");
  }
}

TEST_F(ProveIdentity, EmptyTokenSendsNothing) {
  auto r = run_prove(node, "", presented);
  EXPECT_EQ(r.error().error.to_string(), "cannot verify a node identity with an empty token");
  EXPECT_TRUE(node.received.empty());
}

TEST_F(ProveIdentity, ReceiveFailures) {
  struct Case {
    std::vector<WsMessage> frames;
    std::string error;
  } cases[] = {
      {{text("not json")}, "invalid server message during the handshake: expected ident at line 1 column 2"},
      {{text(R"({"type":"identity_proof","node_id":5,"node_proof":"x"})")},
       "invalid server message during the handshake: the fields do not fit the kind `identity_proof`"},
      {{{WsMessage::Kind::close, ""}}, "the node closed the connection during the handshake"},
      {{}, "the node closed the connection during the handshake"},
  };
  for (auto& c : cases) {
    node.on_message = [&](const json::Value&) { return c.frames; };
    auto r = run_prove(node, "secret", presented);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.to_string(), c.error);
    EXPECT_FALSE(r.error().auth);
  }
}

// A node that knows a pairing secret and runs its side of the exchange.
class Pairing : public ::testing::Test {
 protected:
  identity::NodeIdentity presented = node_key();
  ScriptedNode node;
  pairing::Salt salt{};
  std::string canonical = "ABCDE12345FGHJK67890";
  std::string kind = "generated";
  std::uint32_t iterations = 600000;
  std::string salt_text = crypto::hex_encode(salt);
  // Hooks to spoil the node's replies.
  std::function<void(json::Object&)> edit_challenge = [](json::Object&) {};
  std::function<void(json::Object&)> edit_result = [](json::Object&) {};
  std::string auth_reply = R"({"type":"auth_result","success":true,"daemon_version":"1.15.71","platform":"linux-x64","connection_id":"c-9"})";
  std::string client_proof_seen;

  void SetUp() override {
    node.on_message = [this](const json::Value& m) -> std::vector<WsMessage> {
      static pairing::Nonce server_nonce{};
      static pairing::Nonce client_nonce{};
      if (field(m, "type") == "pair_start") {
        client_nonce = *pairing::parse_nonce_hex(field(m, "client_nonce"));
        server_nonce.fill(0x77);
        json::Object c{{"type", "pair_challenge"},
                       {"kind", kind},
                       {"salt", salt_text},
                       {"iterations", json::Value(std::uint64_t{iterations})},
                       {"server_nonce", crypto::hex32(server_nonce)}};
        edit_challenge(c);
        return {text(json::Value(c))};
      }
      client_proof_seen = field(m, "client_proof");
      auto k = node_key_for(canonical);
      bool ok = client_proof_seen == pairing::pair_client_proof(k, presented.key, client_nonce, server_nonce);
      json::Object r{{"type", "pair_result"}, {"success", ok}};
      if (ok) {
        r.push_back({"server_proof", pairing::pair_server_proof(k, presented.key, client_nonce, server_nonce)});
        r.push_back({"node_id", "node-1"});
        r.push_back({"token", "the-token"});
      } else {
        r.push_back({"failure", json::Object{{"kind", "invalid_proof"}}});
      }
      edit_result(r);
      return {text(json::Value(r)), text(auth_reply)};
    };
  }
  // The node's derived key, computed once per secret to keep the tests quick.
  crypto::Key32 node_key_for(const std::string& secret) {
    static std::map<std::string, crypto::Key32> cache;
    auto it = cache.find(secret);
    if (it == cache.end()) it = cache.emplace(secret, *pairing::pbkdf2_derive(secret, salt, 600000)).first;
    return it->second;
  }
  HandshakeResult<PairingOutcome> pair(std::string_view typed) {
    node.queued.clear();
    return run(pair_with_node(node, presented, std::string(typed), "laptop", json::Object{{"kind", "cli"}},
                              blocking_pool().get_executor()));
  }
};

TEST_F(Pairing, CodeTypedLooselyDerivesTheSameKey) {
  auto r = pair("abcde 12345 fghjk 67890");
  ASSERT_TRUE(r) << r.error().error.to_string();
  EXPECT_EQ(r->node_id, "node-1");
  EXPECT_EQ(r->token, "the-token");
  EXPECT_EQ(r->connection_id, "c-9");
  EXPECT_EQ(r->platform, "linux-x64");
  // Only nonces and proofs crossed the wire.
  for (const auto& m : node.received) EXPECT_EQ(compact(m).find("ABCDE"), std::string::npos);
}

TEST_F(Pairing, CustomPasswordIsOnlyTrimmed) {
  kind = "custom";
  canonical = "My Custom Pass-Word";
  EXPECT_TRUE(pair("  My Custom Pass-Word \n"));
  EXPECT_EQ(pair("my custom pass-word").error().error.to_string(), "wrong pairing code or password");
}

TEST_F(Pairing, ChallengeChecksEndBeforeDerivation) {
  struct Case {
    std::function<void(json::Object&)> edit;
    std::string error;
  } cases[] = {
      {[](json::Object& c) { c[3].value = json::Value(std::uint64_t{599999}); },
       "pairing challenge asks for 599999 PBKDF2 iterations, below the required 600000"},
      {[](json::Object& c) { c[2].value = std::string(32, 'A'); }, "pairing salt must be 32 lowercase hex characters"},
      {[](json::Object& c) { c[4].value = std::string(62, 'a'); }, "nonce must be 64 lowercase hex characters"},
  };
  for (auto& c : cases) {
    edit_challenge = c.edit;
    node.received.clear();
    auto r = pair("ABCDE-12345-FGHJK-67890");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.to_string(), c.error);
    EXPECT_EQ(node.received.size(), 1u);  // no proof was sent
  }
  edit_challenge = [](json::Object&) {};
  auto wrong_kind = pair("short");
  EXPECT_EQ(wrong_kind.error().error.chain().front(), "the node expects a generated pairing code");
  EXPECT_EQ(pair("  ").error().error.to_string(), "enter the node's pairing code or password");
}

TEST_F(Pairing, RepliesToThePairingRequest) {
  struct Case {
    std::string reply, error;
    bool typed;
  } cases[] = {
      {R"({"type":"pair_result","success":true,"token":"t"})", "unexpected 'pair_result' reply to a pairing request", false},
      {R"({"type":"pair_result","success":false})", "the node refused pairing without a reason", false},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"not_enabled"}})", "pairing is not enabled on this node", true},
      {R"({"type":"auth_result","success":true})", "unexpected 'auth_result' reply to a pairing request", false},
  };
  for (auto& c : cases) {
    node.on_message = [&](const json::Value&) { return std::vector<WsMessage>{text(c.reply)}; };
    auto r = pair("ABCDE-12345-FGHJK-67890");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.to_string(), c.error);
    EXPECT_EQ(r.error().auth.has_value(), c.typed);
  }
}

TEST_F(Pairing, ServerProofIsCheckedBeforeTheTokenIsUsed) {
  edit_result = [](json::Object& r) { r.erase(r.begin() + 2); };  // server_proof removed
  auto missing = pair("ABCDE-12345-FGHJK-67890");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().auth);
  EXPECT_EQ(missing.error().auth->kind, ClientAuthError::Kind::server_proof_failed);

  edit_result = [](json::Object& r) { r[2].value = std::string(64, '0'); };
  EXPECT_EQ(pair("ABCDE-12345-FGHJK-67890").error().auth->kind, ClientAuthError::Kind::server_proof_failed);

  edit_result = [](json::Object& r) { r[4].value = ""; };  // empty token
  EXPECT_EQ(pair("ABCDE-12345-FGHJK-67890").error().error.to_string(),
            "the node paired but returned no node id or token");
}

TEST_F(Pairing, AuthResultAfterPairing) {
  auth_reply = R"({"type":"auth_result","success":false})";
  EXPECT_EQ(pair("ABCDE-12345-FGHJK-67890").error().error.to_string(),
            "the node refused authentication after pairing: no reason given");
  auth_reply = R"({"type":"pair_result","success":true})";
  EXPECT_EQ(pair("ABCDE-12345-FGHJK-67890").error().error.to_string(), "unexpected 'pair_result' reply after pairing");
}

}  // namespace
}  // namespace wendro::client_auth
