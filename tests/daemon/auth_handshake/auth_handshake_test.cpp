// The authentication handshake over a live daemon: every credential and flow a client can
// present on /ws, what it is answered, what the audit log records, the failure limit, and
// that no credential text reaches a log.

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "daemon/config/cluster/pairing_secrets.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "tests/daemon/auth_handshake/live_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/base64.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/clock.hpp"
#include "util/crypto/hex.hpp"
#include "util/net/transports.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::daemon::process_test {
namespace {

using handshake_test::exchange;

std::string auth_frame(std::string_view token) { return R"({"type":"auth","token":")" + std::string(token) + R"("})"; }

class AuthHandshake : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "audit_log_path = \"" << audit_path().string() << "\"\n";
  }
  fs::path audit_path() const { return root_ / "audit.log"; }
  std::vector<std::string> audit_events() const {
    std::ifstream in(audit_path());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find("\"event\"")));
    return out;
  }
  bool audited(std::string_view tail) const {
    for (const auto& e : audit_events())
      if (e == tail) return true;
    return false;
  }
  // Adds a generated single-use pairing code; the code as a user would type it.
  std::string add_pairing_code() {
    auto code = pairing::generate_pairing_code();
    EXPECT_TRUE(code);
    auto section = config::new_pairing_section(pairing::PairingKind::generated, *code, std::nullopt, true, 1);
    EXPECT_TRUE(section);
    std::ofstream(config_, std::ios::app) << "\n[pairing]\nverifier = \"" << *section->verifier << "\"\nsalt = \""
                                          << *section->salt << "\"\niterations = " << section->iterations
                                          << "\nkind = \"generated\"\ncreated_at = 1\nsingle_use = true\n";
    std::string typed;
    for (char c : *code)
      typed += c == '-' ? std::string(" ") : std::string(1, static_cast<char>(std::tolower(c)));
    return typed;
  }
  // Starts daemon 1 and signs in once with the admin token: a failure when the daemon does not
  // come up or its /ws route answers nothing.
  ::testing::AssertionResult start_serving() {
    start(1);
    if (auto up = wait_for_log(1, "listening: "); !up) return up;
    if (exchange(port_, {auth_frame(kToken)}).replies.empty())
      return ::testing::AssertionFailure() << "the daemon's /ws route answered nothing to a sign-in with the admin token";
    return ::testing::AssertionSuccess();
  }
  identity::NodeIdentity node_identity() {
    auto identify = request(port_, http::verb::get, "/identify");
    EXPECT_TRUE(identify);
    auto key = crypto::parse_hex32(identify->body.substr(13, 64));
    EXPECT_TRUE(key);
    return identity::NodeIdentity{*key};
  }
};

TEST_F(AuthHandshake, EachCredentialAndFlowOverALiveDaemon) {
  std::string typed_code = add_pairing_code();
  ASSERT_TRUE(start_serving());
  auto presented = node_identity();

  // Credentials are signed under the node id the first start wrote into [cluster].
  std::smatch node_id;
  std::string config_text = slurp(config_);
  ASSERT_TRUE(std::regex_search(config_text, node_id, std::regex(R"re(node_id = "([0-9a-f-]{36})")re"))) << config_text;
  SessionCredentials credentials(kToken, session_credential_scope(node_id[1].str()));
  std::string unknown_session =
      credentials.issue_session_credential(*Uuid::parse("6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b"), "alice", {});
  std::string tampered = unknown_session;
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::regex reply;   // the first reply
    const char* audit;  // the audit entry written, without its time
  };
  const std::string ok_reply =
      R"(\{"type":"auth_result","success":true,"message":"authenticated","daemon_version":"1\.15\.71","platform":"linux-x64",("cluster_token":"[0-9a-f]{64}",)?"node_name":"[^"]*","build_date":"2026-12-14T00:33:51Z","connection_id":"[0-9a-f-]{36}"\})";
  const std::string invalid = R"(\{"type":"auth_result","success":false,"message":"invalid token","daemon_version":null,"platform":null\})";
  const Case cases[] = {
      {"admin token", {auth_frame(kToken)}, std::regex(ok_reply),
       R"("event":"auth_success","peer_ip":"127.0.0.1","detail":"full"})"},
      {"wrong token", {auth_frame("not-the-token")}, std::regex(invalid),
       R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"invalid_token"})"},
      {"keepalive first", {R"({"type":"keepalive"})"},
       std::regex(R"(\{"type":"auth_result","success":false,"message":"first message must be auth","daemon_version":null,"platform":null\})"), nullptr},
      {"not json", {"{oops"}, std::regex(R"(.*"first message must be auth".*)"), nullptr},
      {"member certificate, members off", {auth_frame("mbr1.x")}, std::regex(R"(.*"success":false.*)"),
       R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"members_off"})"},
      {"credential of no live session", {auth_frame(unknown_session)}, std::regex(invalid),
       R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"session_credential_expired"})"},
      {"tampered credential", {auth_frame(tampered)}, std::regex(invalid),
       R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"session_credential_not_issued_here"})"},
      {"join a factory share", {R"({"type":"join_factory_share","share_id":"6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b","code":"x","guest":{"label":"g","node_id":"6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b","identity":"","addresses":[]}})"},
       std::regex(R"(.*"type":"factory_share_joined","ok":false,"message":"factory sharing is off on this node".*)"), nullptr},
      {"bad identity nonce", {R"({"type":"prove_identity","nonce":"xyz"})"},
       std::regex(R"(.*"nonce must be 64 lowercase hex characters".*)"), nullptr},
  };
  for (const Case& c : cases) {
    auto got = exchange(port_, c.frames);
    ASSERT_FALSE(got.replies.empty()) << c.name << slurp(stderr_of(1));
    EXPECT_TRUE(std::regex_match(got.replies[0], c.reply)) << c.name << ": " << got.replies[0];
    if (c.audit) {
      EXPECT_TRUE(wait_for_text(audit_path(), c.audit, 5s)) << c.name << ": " << slurp(audit_path());
    }
  }

  // Identity proof first: the project's client checks the node's proof, then authenticates.
  auto proved = handshake_test::prove_then_auth(port_, kToken, presented);
  ASSERT_TRUE(proved) << proved.error().error.to_string();
  EXPECT_NE(proved->find("\"success\":true"), std::string::npos) << *proved;

  // Pairing: a wrong code is refused, the right one typed loosely pairs, and being single-use
  // it is gone afterwards.
  auto wrong = handshake_test::pair(port_, presented, "abcde fghjk mnpqr stvwx");
  ASSERT_FALSE(wrong);
  ASSERT_TRUE(wrong.error().auth);
  EXPECT_EQ(wrong.error().auth->failure.kind, client_auth::PairFailure::Kind::invalid_proof);
  EXPECT_TRUE(wait_for_text(audit_path(), R"("event":"pairing_failure","peer_ip":"127.0.0.1","detail":"invalid_proof"})"));
  auto paired = handshake_test::pair(port_, presented, typed_code);
  ASSERT_TRUE(paired) << paired.error().error.to_string();
  EXPECT_EQ(paired->token, kToken);
  EXPECT_EQ(paired->daemon_version, "1.15.71");
  EXPECT_TRUE(wait_for_text(audit_path(), R"("event":"pairing_success","peer_ip":"127.0.0.1"})"));
  EXPECT_EQ(slurp(config_).find("[pairing]"), std::string::npos) << "the single-use secret is gone";
  auto again = handshake_test::pair(port_, presented, typed_code);
  ASSERT_FALSE(again);
  ASSERT_TRUE(again.error().auth);
  EXPECT_EQ(again.error().auth->failure.kind, client_auth::PairFailure::Kind::not_enabled);

  // Silence: after 10 s the node says so and closes.
  auto silent = exchange(port_, {""}, 15s);
  ASSERT_EQ(silent.replies.size(), 1u);
  EXPECT_NE(silent.replies[0].find("\"authentication timed out\""), std::string::npos) << silent.replies[0];
  EXPECT_TRUE(wait_for_text(audit_path(), R"("event":"auth_failure","peer_ip":"127.0.0.1","detail":"auth_timeout"})"));
}

// Words of letters that never occur in hexadecimal, so none can appear in a log by chance.
std::string random_wrong_token(std::mt19937& rng) {
  std::uniform_int_distribution<int> letter('g', 'z');
  std::string t = "wrong-";
  for (int i = 0; i < 40; ++i) t += static_cast<char>(letter(rng));
  return t;
}

TEST_F(AuthHandshake, BruteForceIsBlockedAndNoCredentialReachesALog) {
  std::string typed_code = add_pairing_code();
  ASSERT_TRUE(start_serving());
  std::mt19937 rng(7);
  std::vector<std::string> used{kToken};
  // A blocked client is told why and for how long.
  const std::string blocked_reply = "too many failed sign-ins from this address; try again in ";
  int refused = 0, blocked = 0;
  for (int i = 0; i < 200; ++i) {
    used.push_back(random_wrong_token(rng));
    auto got = exchange(port_, {auth_frame(used.back())});
    ASSERT_EQ(got.replies.size(), 1u) << "attempt " << i;
    ++(got.replies[0].find(blocked_reply) != std::string::npos ? blocked : refused);
  }
  EXPECT_EQ(refused, 10) << "the first 10 failures are refused, then the address is blocked";
  EXPECT_EQ(blocked, 190);
  EXPECT_TRUE(audited(R"("event":"auth_rate_limited","peer_ip":"127.0.0.1"})"));
  // The block refuses wrong tokens only: the owner's right token still signs in.
  auto right = exchange(port_, {auth_frame(kToken)});
  ASSERT_EQ(right.replies.size(), 1u);
  EXPECT_NE(right.replies[0].find(R"("success":true)"), std::string::npos) << right.replies[0];
  // The flood left a few lines, not one for each attempt.
  const auto log_text = slurp(stderr_of(1));
  for (std::string_view line : {"auth blocked: IP rate-limited", "auth failed: credential refused"}) {
    std::size_t lines = 0;
    for (std::size_t at = log_text.find(line); at != std::string::npos; at = log_text.find(line, at + 1)) ++lines;
    EXPECT_LE(lines, 20u) << line;
  }

  used.push_back(typed_code);
  auto code = pairing::normalize_pairing_code(typed_code);
  used.push_back(*code);
  ::kill(children_.back(), SIGINT);
  wait_exit(children_.back());
  std::string logs = slurp(stderr_of(1)) + slurp(data_dir() / "wendrod.log") + slurp(audit_path());
  ASSERT_FALSE(logs.empty());
  for (const auto& secret : used)
    for (std::size_t i = 0; i + 8 <= secret.size(); ++i)
      ASSERT_EQ(logs.find(secret.substr(i, 8)), std::string::npos) << "a log holds part of \"" << secret << "\"";
}

// A client frame with a zero mask key (which leaves the payload as it is).
std::string client_frame(std::string_view payload) {
  std::string f(1, '\x81');
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    f += '\xfe';
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  } else {
    f += '\xff';
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  f.append(4, '\0');
  f += payload;
  return f;
}

// A client socket upgraded to a WebSocket on /ws, its send buffer small, so that a large
// write is still going when the daemon answers; reads wait 15 s at most.
void open_ws(boost::asio::ip::tcp::socket& socket, unsigned short port) {
  namespace asio = boost::asio;
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(asio::socket_base::send_buffer_size(8 * 1024));
  const timeval limit{.tv_sec = 15, .tv_usec = 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(std::string(
                          "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")),
              ec);
  ASSERT_FALSE(ec) << ec.message();
  std::string read;
  char chunk[1];
  // Byte by byte: nothing past the 101's header is taken.
  while (!read.ends_with("\r\n\r\n")) {
    socket.read_some(asio::buffer(chunk), ec);
    ASSERT_FALSE(ec) << ec.message();
    read += chunk[0];
  }
  ASSERT_TRUE(read.starts_with("HTTP/1.1 101")) << read;
}

// A tool client sends its sign-in and its request in one write. When the sign-in is refused
// with the request still on its way (larger than a sign-in may be, or over a slow network),
// the client's write completes and it reads the refusal, not a reset.
TEST_F(AuthHandshake, ARefusedSignInReachesAClientStillSending) {
  namespace asio = boost::asio;
  ASSERT_TRUE(start_serving());
  const std::string request = client_frame(R"({"type":"keepalive","pad":")" + std::string(300 * 1024, 'p') + R"("})");
  const std::pair<std::string, std::string> cases[] = {
      {auth_frame("not-the-token"), R"("message":"invalid token")"},
      {R"({"type":"keepalive"})", R"("message":"first message must be auth")"},
  };
  for (const auto& [first, refusal] : cases) {
    SCOPED_TRACE(first);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    ASSERT_NO_FATAL_FAILURE(open_ws(socket, port_));
    boost::system::error_code ec;
    std::string read;
    char chunk[4096];
    asio::write(socket, asio::buffer(client_frame(first) + request), ec);
    if (ec) {
      ADD_FAILURE() << "the sign-in's write failed: " << ec.message();
      continue;
    }
    while (!ec) {
      std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      read.append(chunk, n);
    }
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_NE(read.find(refusal), std::string::npos) << read;
  }

  // A sign-in sent so slowly that its time runs out on the way: the client sees the refusal,
  // sends the rest of its frame, and reads the end of the connection, not a reset.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  ASSERT_NO_FATAL_FAILURE(open_ws(socket, port_));
  const std::string slow = client_frame(R"({"type":"auth","token":")" + std::string(4000, 't') + R"("})");
  const std::string timed_out = R"("message":"authentication timed out")";
  std::string read;
  char chunk[4096];
  boost::system::error_code ec;
  std::size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (read.find(timed_out) == std::string::npos && std::chrono::steady_clock::now() < until) {
    if (sent < slow.size() - 100) sent += asio::write(socket, asio::buffer(slow.data() + sent, 10), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::this_thread::sleep_for(100ms);
    auto n = ::recv(socket.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) read.append(chunk, static_cast<std::size_t>(n));
  }
  ASSERT_NE(read.find(timed_out), std::string::npos) << read;
  for (; sent < slow.size(); std::this_thread::sleep_for(20ms)) {
    sent += asio::write(socket, asio::buffer(slow.data() + sent, std::min<std::size_t>(200, slow.size() - sent)), ec);
    ASSERT_FALSE(ec) << "a write after the refusal failed: " << ec.message();
  }
  while (!ec) socket.read_some(asio::buffer(chunk), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
}

// The same over TLS: a sign-in refused with a frame too large for it still on its way reaches
// the client, which reads the refusal and the end of the stream, not a reset.
TEST_F(AuthHandshake, ARefusedSignInOverTlsReachesAClientStillSending) {
  namespace asio = boost::asio;
  ASSERT_TRUE(start_serving());
  const std::string frames = client_frame(auth_frame("not-the-token")) +
                             client_frame(R"({"type":"keepalive","pad":")" + std::string(2 * 1024 * 1024, 'p') + R"("})");
  struct Outcome {
    std::string opened;  // why the TLS connection could not be opened
    boost::system::error_code write_ec, read_ec;
    std::string read;
  };
  Outcome out;
  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    client_auth::ConnectTarget target{.host = "127.0.0.1", .port = port_, .force_tls = true, .pin = std::nullopt};
    auto node = co_await client_auth::open_node_socket(std::move(target));
    if (!node) {
      out.opened = node.error().error.to_string();
      co_return;
    }
    auto& stream = node->socket().stream();
    auto [wec, written] = co_await asio::async_write(stream, asio::buffer(frames), asio::as_tuple(asio::use_awaitable));
    out.write_ec = wec;
    std::array<char, 16 * 1024> chunk{};
    for (;;) {
      auto [rec, n] = co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      out.read.append(chunk.data(), n);
      if (rec) {
        out.read_ec = rec;
        break;
      }
    }
  }, asio::detached);
  io.run_for(30s);
  ASSERT_EQ(out.opened, "");
  EXPECT_FALSE(out.write_ec) << out.write_ec.message();
  EXPECT_EQ(out.read_ec, asio::error::eof) << out.read_ec.message();
  EXPECT_NE(out.read.find(R"("message":"invalid token")"), std::string::npos) << out.read.size() << " bytes read";

  // A sign-in sent so slowly that its time runs out on the way: the client reads the refusal,
  // sends the rest of its frame, and reads the end of the stream, not a reset.
  const std::string slow = client_frame(R"({"type":"auth","token":")" + std::string(4000, 't') + R"("})");
  const std::string timed_out = R"("message":"authentication timed out")";
  Outcome late;
  bool reading = true;
  asio::io_context slow_io;
  asio::co_spawn(slow_io, [&]() -> asio::awaitable<void> {
    client_auth::ConnectTarget target{.host = "127.0.0.1", .port = port_, .force_tls = true, .pin = std::nullopt};
    auto node = co_await client_auth::open_node_socket(std::move(target));
    if (!node) {
      late.opened = node.error().error.to_string();
      co_return;
    }
    auto& stream = node->socket().stream();
    asio::co_spawn(slow_io, [&]() -> asio::awaitable<void> {
      std::array<char, 4096> chunk{};
      for (;;) {
        auto [rec, n] = co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        late.read.append(chunk.data(), n);
        if (rec) {
          late.read_ec = rec;
          break;
        }
      }
      reading = false;
    }, asio::detached);
    wendro::Timer pause(slow_io);
    std::size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (reading && late.read.find(timed_out) == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (sent < slow.size() - 100) {
        auto [wec, n] = co_await asio::async_write(stream, asio::buffer(slow.data() + sent, 10), asio::as_tuple(asio::use_awaitable));
        sent += n;
        if ((late.write_ec = wec)) co_return;
      }
      pause.expires_after(100ms);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    while (sent < slow.size()) {
      const auto piece = std::min<std::size_t>(200, slow.size() - sent);
      auto [wec, n] = co_await asio::async_write(stream, asio::buffer(slow.data() + sent, piece), asio::as_tuple(asio::use_awaitable));
      sent += n;
      if ((late.write_ec = wec)) co_return;
      pause.expires_after(20ms);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    while (reading) {
      pause.expires_after(20ms);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }, asio::detached);
  slow_io.run_for(45s);
  ASSERT_EQ(late.opened, "");
  EXPECT_NE(late.read.find(timed_out), std::string::npos) << late.read.size() << " bytes read";
  EXPECT_FALSE(late.write_ec) << "a write after the refusal failed: " << late.write_ec.message();
  EXPECT_EQ(late.read_ec, asio::error::eof) << late.read_ec.message();
}

// An answer that ends the connection over TLS ends with the stream's own end (close_notify): a
// client that reads to the end reads the whole answer and the end, not a truncated stream,
// whether or not it sent more behind its request, and when its request was refused.
TEST_F(AuthHandshake, AnAnswerThatEndsATlsConnectionEndsItsStream) {
  namespace asio = boost::asio;
  ASSERT_TRUE(start_serving());
  const std::string request = "GET /identify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const struct {
    const char* what;
    std::string sent;
    std::string_view status;
  } cases[] = {
      {"the request alone", request, "HTTP/1.1 200"},
      {"a request behind it", request + "GET /identify HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200"},
      {"a malformed request", "GET /identify HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& [what, sent, status] : cases) {
    SCOPED_TRACE(what);
    std::string failed, read;
    boost::system::error_code read_ec;
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto [cec, tcp] = co_await net::connect_tcp("127.0.0.1", port_, std::chrono::steady_clock::now() + 10s);
      if (cec) {
        failed = "connect: " + cec.message();
        co_return;
      }
      auto settings = tls::client_tls_config(std::nullopt, std::nullopt, {});
      if (!settings) {
        failed = "client settings";
        co_return;
      }
      auto [tec, stream] = co_await net::start_tls_client(std::move(tcp), settings->config);
      if (tec) {
        failed = "TLS handshake: " + tec.message();
        co_return;
      }
      stream->expires_at(std::chrono::steady_clock::now() + 15s);
      auto [wec, written] = co_await asio::async_write(*stream, asio::buffer(sent), asio::as_tuple(asio::use_awaitable));
      if (wec) {
        failed = "write: " + wec.message();
        co_return;
      }
      std::array<char, 4096> chunk{};
      for (;;) {
        auto [rec, n] = co_await stream->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        read.append(chunk.data(), n);
        if (rec) {
          read_ec = rec;
          break;
        }
      }
      stream->close();
    }, asio::detached);
    io.run_for(30s);
    ASSERT_EQ(failed, "");
    EXPECT_TRUE(read.starts_with(status)) << read;
    EXPECT_EQ(read.find("HTTP/1.1", 1), std::string::npos) << "the request behind was answered: " << read;
    EXPECT_EQ(read_ec, asio::error::eof) << read_ec.message();
  }
}

// A tool client sends its Close and closes its socket with what the daemon sent after its
// answer (a ping) still unread: its kernel resets the connection, and the daemon's close reply
// meets the reset. That is the client's close and is logged as one; a reset with no Close
// before it stays a receive error.
TEST_F(AuthHandshake, AResetBehindTheClientsCloseIsLoggedAsItsClose) {
  namespace asio = boost::asio;
  ASSERT_TRUE(start_serving());
  const struct {
    bool sends_close;
    std::string_view line;
  } cases[] = {
      {true, "ws: client sent Close frame"},
      {false, "ws: WebSocket receive error - closing connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    ASSERT_NO_FATAL_FAILURE(open_ws(socket, port_));
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(client_frame(auth_frame(kToken))), ec);
    ASSERT_FALSE(ec) << ec.message();
    // The sign-in's answer is in, and left unread: the close below is a reset.
    pollfd readable{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&readable, 1, 15000), 1);
    const std::string close_frame("\x88\x82\0\0\0\0\x03\xe8", 8);
    if (c.sends_close) asio::write(socket, asio::buffer(close_frame), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string peer = "peer=\"127.0.0.1:" + std::to_string(socket.local_endpoint().port()) + "\"";
    socket.close();
    EXPECT_TRUE(wait_for_log(1, std::string(c.line) + " " + peer, 15s));
    if (c.sends_close) {
      EXPECT_EQ(slurp(stderr_of(1)).find("receive error - closing connection " + peer), std::string::npos);
    }
  }
}

TEST_F(AuthHandshake, OutsideWebSocketClientAuthenticates) {
  const fs::path script = fs::path(WENDRO_TEST_SOURCE_DIR) / "peers" / "ws_auth_client.js";
  // The outside client is the point of the test: a missing one fails it rather than passing it.
  ASSERT_EQ(std::system("command -v node > /dev/null 2>&1"), 0) << "node is not installed: run scripts/install-deps.sh";
  ASSERT_TRUE(fs::exists(script.parent_path() / "node_modules" / "ws"))
      << "the npm ws package is not installed: run scripts/install-deps.sh";
  ASSERT_TRUE(start_serving());
  auto run = [&](const std::string& token) {
    std::string cmd = "node " + script.string() + " ws://127.0.0.1:" + std::to_string(port_) + "/ws " + token;
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
  };
  std::string good = run(kToken);
  EXPECT_NE(good.find(R"("type":"auth_result","success":true)"), std::string::npos) << good;
  EXPECT_NE(good.find(R"("daemon_version":"1.15.71","platform":"linux-x64")"), std::string::npos) << good;
  std::string bad = run("wrong");
  EXPECT_NE(bad.find(R"({"type":"auth_result","success":false,"message":"invalid token","daemon_version":null,"platform":null})"), std::string::npos) << bad;
}

}  // namespace
}  // namespace wendro::daemon::process_test
