// The handshake over a real loopback WebSocket, one client script per case: what the node
// answers, which identity it proves, and the time limit on every handshake message.

#include "daemon/auth/handshake.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/config/live_targets.hpp"
#include "tests/daemon/auth/auth_fixture.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/client_auth/websocket_link.hpp"
#include "util/net/transports.hpp"

namespace wendro::daemon {
namespace {

namespace asio = boost::asio;
using testing::AuthFixture;
using testing::kAdminToken;
using testing::kClusterToken;
using namespace std::chrono_literals;

struct Run {
  std::vector<std::string> replies;       // what the client received, in order
  std::optional<HandshakeOutcome> outcome;  // what the node's handshake returned
};

// The node side: accept one upgrade on `acceptor` and run the handshake.
asio::awaitable<std::optional<HandshakeOutcome>> serve_one(asio::ip::tcp::acceptor& acceptor, HandshakePeer peer,
                                                           const AuthServices& services) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  net::WebSocket ws(net::tcp_byte_stream(std::move(socket)));
  if (co_await ws.accept_from_stream()) co_return std::nullopt;
  const std::string connection_id = "conn-1";
  auto outcome = co_await run_auth_handshake(ws, peer, services, connection_id);
  (void)co_await ws.stream().send_held();  // a sign-in's answer waits for the serving writer
  co_return outcome;
}

// A frame of the client's script that sends nothing and reads nothing: the client pauses.
const std::string kPause = "<pause>";

// The client side: each frame is sent, then one reply read (an empty frame sends nothing).
asio::awaitable<std::vector<std::string>> script(unsigned short port, std::vector<std::string> frames) {
  std::vector<std::string> replies;
  const std::string host = "127.0.0.1";
  const std::chrono::milliseconds limit = 5s;
  auto ws = co_await client_auth::connect_node_plain(host, port, limit);
  if (!ws) co_return replies;
  client_auth::WebSocketLink link(**ws);
  (*ws)->stream().expires_at(std::chrono::steady_clock::now() + 10s);
  for (auto& frame : frames) {
    if (frame == kPause) {
      asio::steady_timer pause(co_await asio::this_coro::executor, 150ms);
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    if (!frame.empty() && !co_await link.send_text(frame)) break;
    auto polled = co_await link.receive();
    auto* m = std::get_if<chunked::WsMessage>(&polled);
    if (!m || m->kind != chunked::WsMessage::Kind::text) break;
    replies.push_back(m->data);
  }
  co_return replies;
}

Run run_handshake(const AuthServices& services, std::vector<std::string> frames, HandshakePeer peer = {}) {
  if (!peer.address) {
    peer.address = asio::ip::make_address("127.0.0.1");
    peer.loopback = true;
  }
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  auto node = asio::co_spawn(io, serve_one(acceptor, peer, services), asio::use_future);
  auto client = asio::co_spawn(io, script(port, std::move(frames)), asio::use_future);
  io.run();
  return Run{client.get(), node.get()};
}

std::string auth(std::string_view token) { return R"({"type":"auth","token":")" + std::string(token) + R"(","client_name":"t"})"; }

TEST(RunAuthHandshake, CredentialsGiveTheirIdentities) {
  AuthFixture f(testing::with_cluster_token());
  const Uuid sid = *Uuid::parse("6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");
  f.services.credential_live = [&](const SessionCredentialIdentity& c) { return c.session_id == sid; };
  std::string live = f.services.credentials->issue_session_credential(sid, "alice", {});

  auto admin = run_handshake(f.services, {auth(kAdminToken)});
  ASSERT_TRUE(admin.outcome);
  EXPECT_EQ(admin.outcome->identity->kind(), AuthKind::full);
  EXPECT_EQ(admin.outcome->client_name, "t");
  ASSERT_EQ(admin.replies.size(), 1u);
  EXPECT_NE(admin.replies[0].find(R"("cluster_token":")" + std::string(kClusterToken)), std::string::npos)
      << "an admin connection over loopback receives the cluster token";
  EXPECT_NE(admin.replies[0].find(R"("connection_id":"conn-1")"), std::string::npos);

  auto cluster = run_handshake(f.services, {auth(kClusterToken)});
  ASSERT_TRUE(cluster.outcome);
  EXPECT_EQ(cluster.outcome->identity->kind(), AuthKind::cluster_token);

  auto session = run_handshake(f.services, {auth(live)});
  ASSERT_TRUE(session.outcome);
  auto* c = session.outcome->identity->session_credential();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->os_user, "alice");
  EXPECT_EQ(c->session_id, sid);
  EXPECT_FALSE(c->superuser);
  EXPECT_EQ(session.replies[0].find("cluster_token"), std::string::npos) << "only admin connections get it";

  // A root session's credential is the superuser's (only a root daemon has such sessions).
  auto root = run_handshake(f.services, {auth(f.services.credentials->issue_session_credential(sid, "root", {}))});
  ASSERT_TRUE(root.outcome);
  EXPECT_EQ(root.outcome->identity->session_credential()->superuser, ::geteuid() == 0);

  // The same credential from another machine has leaked out of its session.
  auto remote = run_handshake(f.services, {auth(live)}, {asio::ip::make_address("10.1.2.3"), true, false});
  EXPECT_FALSE(remote.outcome);
  EXPECT_EQ(AuthFixture::event_of(f.audit_lines().back()),
            R"("event":"auth_failure","peer_ip":"10.1.2.3","detail":"session_credential_not_local"})");

  auto events = f.audit_lines();
  EXPECT_EQ(AuthFixture::event_of(events[0]), R"("event":"auth_success","peer_ip":"127.0.0.1","detail":"full"})");
  EXPECT_EQ(AuthFixture::event_of(events[1]),
            R"("event":"auth_success","peer_ip":"127.0.0.1","detail":"cluster_token"})");
  EXPECT_EQ(AuthFixture::event_of(events[2]), R"("event":"auth_success","peer_ip":"127.0.0.1","detail":"session"})");
}

TEST(RunAuthHandshake, EveryHandshakeMessageHasATimeLimit) {
  AuthFixture f;
  f.services.message_timeout = 200ms;
  const std::string timed_out = R"({"type":"auth_result","success":false,"message":"authentication timed out","daemon_version":null,"platform":null})";
  auto silent = run_handshake(f.services, {""});
  EXPECT_FALSE(silent.outcome);
  ASSERT_EQ(silent.replies.size(), 1u);
  EXPECT_EQ(silent.replies[0], timed_out);

  // The second message too: a proof, then nothing.
  std::string nonce(64, 'a');
  auto proved = run_handshake(f.services, {R"({"type":"prove_identity","nonce":")" + nonce + R"("})", ""});
  EXPECT_FALSE(proved.outcome);
  ASSERT_EQ(proved.replies.size(), 2u);
  EXPECT_TRUE(proved.replies[0].starts_with(R"({"type":"identity_proof","node_id":"","node_proof":")"));
  EXPECT_EQ(proved.replies[1], timed_out);
  for (const auto& line : f.audit_lines())
    EXPECT_EQ(AuthFixture::event_of(line), R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"auth_timeout"})");

  // A sign-in after a pause inside the limit is read and answered.
  f.services.message_timeout = 2s;
  auto late = run_handshake(f.services, {kPause, auth(kAdminToken)});
  ASSERT_TRUE(late.outcome);
  EXPECT_TRUE(late.outcome->identity->is_admin());
  ASSERT_EQ(late.replies.size(), 1u);
  EXPECT_TRUE(late.replies[0].starts_with(R"({"type":"auth_result","success":true)")) << late.replies[0];
}

TEST(RunAuthHandshake, PairingNeedsAnEncryptedOrLocalConnection) {
  AuthFixture f;
  std::string nonce(64, 'b');
  auto r = run_handshake(f.services, {R"({"type":"pair_start","client_nonce":")" + nonce + R"("})"},
                         {asio::ip::make_address("192.168.1.5"), false, false});
  EXPECT_FALSE(r.outcome);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0], R"({"type":"pair_result","success":false,"failure":{"kind":"not_enabled"}})");
}

// A locked-out peer is told why and for how long, and nothing it sends is read: even the right
// token is refused until the lockout ends.
// A lockout refuses wrong credentials, with the reason and its length, and never a right one;
// on the in-session listener each session's failures count apart.
TEST(RunAuthHandshake, ALockedOutSourceIsToldWhyAndTheRightCredentialStillSignsIn) {
  AuthFixture f;
  for (int i = 0; i < 10; ++i) record_auth_failure(*f.services.limiter, {asio::ip::make_address("127.0.0.1")});
  auto wrong = run_handshake(f.services, {auth("not-the-token")});
  EXPECT_FALSE(wrong.outcome);
  ASSERT_EQ(wrong.replies.size(), 1u);
  EXPECT_TRUE(wrong.replies[0].starts_with(
      R"({"type":"auth_result","success":false,"message":"too many failed sign-ins from this address; try again in )"))
      << wrong.replies[0];
  EXPECT_NE(f.audit_lines().size(), 0u);
  bool rate_limited_audited = false;
  for (const auto& line : f.audit_lines())
    if (AuthFixture::event_of(line) == R"("event":"auth_rate_limited","peer_ip":"127.0.0.1"})") rate_limited_audited = true;
  EXPECT_TRUE(rate_limited_audited);

  auto right = run_handshake(f.services, {auth(kAdminToken)});
  ASSERT_TRUE(right.outcome) << "a lockout never refuses the owner's right token";
  EXPECT_EQ(right.outcome->identity->kind(), AuthKind::full);

  // In-session: one session's wrong credentials lock out only that session's wrong ones.
  const Uuid a = *Uuid::parse("6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");
  const Uuid b = *Uuid::parse("7f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");
  f.services.credential_live = [&](const SessionCredentialIdentity& c) { return c.session_id == a || c.session_id == b; };
  const std::string a_token = f.services.credentials->issue_session_credential(a, "alice", {});
  const std::string b_token = f.services.credentials->issue_session_credential(b, "alice", {});
  std::string a_forged = a_token;
  a_forged.back() = a_forged.back() == 'A' ? 'B' : 'A';
  const HandshakePeer in_session{asio::ip::make_address("127.0.0.1"), false, true, true};
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(run_handshake(f.services, {auth(a_forged)}, in_session).outcome);
  auto a_locked = run_handshake(f.services, {auth(a_forged)}, in_session);
  ASSERT_EQ(a_locked.replies.size(), 1u);
  EXPECT_NE(a_locked.replies[0].find("too many failed sign-ins"), std::string::npos) << a_locked.replies[0];
  EXPECT_TRUE(run_handshake(f.services, {auth(a_token)}, in_session).outcome) << "its own right credential";
  std::string b_forged = b_token;
  b_forged.back() = b_forged.back() == 'A' ? 'B' : 'A';
  auto b_wrong = run_handshake(f.services, {auth(b_forged)}, in_session);
  ASSERT_EQ(b_wrong.replies.size(), 1u);
  EXPECT_EQ(b_wrong.replies[0].find("too many failed sign-ins"), std::string::npos)
      << "another session's failures are counted apart: " << b_wrong.replies[0];
  EXPECT_TRUE(run_handshake(f.services, {auth(b_token)}, in_session).outcome);
}

}  // namespace
}  // namespace wendro::daemon
