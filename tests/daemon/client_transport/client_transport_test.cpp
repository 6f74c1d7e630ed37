// The client port against a real wendrod: native clients over raw-key TLS with a pinned key,
// plain WebSocket from loopback, outside TLS clients (gnutls-cli, curl), the pre-authentication
// limit, the in-session loopback listener, and input that must not hurt the acceptor.

#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tests/daemon/client_transport/transport_fixture.hpp"
#include "util/base64.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/crypto/hex.hpp"
#include "util/text/ascii.hpp"
#include "util/identity/node_identity.hpp"
#include "util/tls/engine.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::transport_test {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using process_test::slurp;

// Runs a coroutine to its end from ordinary test code. io.run() returns once no work is left, so
// `out` and the lambda outlive the coroutine that refers to them. An exception is rethrown by the
// completion handler and leaves through io.run(), so the last line is reached only with `out`
// filled. The optional spares T a default constructor.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return std::move(*out);
}

// The result has two layers. The outer one is the handshake error or success; the inner optional
// is the key the node presented, empty when none was shown, as on a plain connection.
client_auth::HandshakeResult<std::optional<identity::NodeIdentity>> connect(unsigned short port, bool tls,
                                                                             std::optional<identity::NodeIdentity> pin) {
  // The captures live in the lambda object, not in the coroutine frame. The lambda is a temporary
  // that lasts until this whole return expression is done, by which time run() has finished.
  // Storing the awaitable and running it in a later statement would leave the captures dangling.
  return run([port, tls, pin]() -> asio::awaitable<client_auth::HandshakeResult<std::optional<identity::NodeIdentity>>> {
    client_auth::ConnectTarget target{.host = "127.0.0.1", .port = port, .force_tls = tls, .pin = pin};
    auto node = co_await client_auth::open_node_socket(std::move(target));
    if (!node) co_return std::unexpected(std::move(node.error()));
    // Taken before the socket is closed, so the result does not depend on the state of a closed
    // connection.
    auto presented = node->presented();
    co_await node->socket().close(1000);
    co_return presented;
  }());
}

TEST_F(ClientTransport, NativeClientsPinTheNodeKeyAndLoopbackMaySpeakPlain) {
  start_daemon();
  const auto hex = identify_hex();
  // Two sources for one key: what the daemon says at /identify and what its key file holds. Only
  // when they agree is the key used as the pin.
  ASSERT_EQ(hex, identity_key_hex());
  auto pin = identity::parse_identity_hex(hex);
  ASSERT_TRUE(pin);

  auto pinned = connect(port_, true, *pin);
  ASSERT_TRUE(pinned) << pinned.error().error.to_string();
  ASSERT_TRUE(pinned->has_value());
  EXPECT_EQ((*pinned)->hex(), hex);

  // Another node's key as the pin: refused before anything of the application is sent.
  identity::NodeIdentity other = *pin;
  // Flipping all bits of one byte always changes it, for example 0x3c to 0xc3, so this pin cannot
  // match whatever key the daemon made.
  other.key[0] ^= 0xff;
  auto refused = connect(port_, true, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.to_string(),
            "node identity changed: expected " + identity::identity_fingerprint(other.key) + ", the node presented " +
                identity::identity_fingerprint(pin->key) +
                "; the connection was refused before any credential was sent");
  EXPECT_EQ(slurp(stderr_of(0)).find("WebSocket upgrade"), std::string::npos);

  auto plain = connect(port_, false, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().error.to_string();
  // The connection succeeded but no key was shown, since without TLS there is nothing to present
  // one in.
  EXPECT_FALSE(plain->has_value());
}

TEST_F(ClientTransport, GnutlsCliSeesTheRawKeyAndGetsHealth) {
  start_daemon();
  const auto saved = root_ / "presented.pem";
  // A raw public key and no certificate authority: the key is what gnutls-cli is shown.
  auto run = run_program({"gnutls-cli", "--priority=NORMAL:-VERS-ALL:+VERS-TLS1.3:+CTYPE-SRV-RAWPK:-CTYPE-SRV-X509",
                          "--insecure", "--save-cert=" + saved.string(), "-p", std::to_string(port_), "127.0.0.1"},
                         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // 127 is the customary exit status for a program that was not found. It is checked first, so a
  // missing tool is not mistaken for a failed handshake.
  ASSERT_NE(run.status, 127) << "gnutls-cli is not installed (scripts/install-deps.sh)";
  EXPECT_NE(run.output.find("Certificate type: Raw Public Key"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("PK algo: EdDSA (Ed25519)"), std::string::npos) << run.output;
  // The saved key: the SubjectPublicKeyInfo of Ed25519, then the key of identity.key.
  auto pem = slurp(saved);
  // The base64 body lies between the end of the first line and the END marker. A missing marker
  // gives npos, which the next line stops before it reaches the length arithmetic.
  auto begin = pem.find('\n'), end = pem.find("-----END");
  ASSERT_NE(end, std::string::npos) << pem;
  auto der = base64::decode(text::trim_space(std::string_view(pem).substr(begin + 1, end - begin - 1)));
  ASSERT_TRUE(der) << pem;
  // 44 bytes are the 12 of the fixed prefix below and the 32 of the key, which is why the key is
  // read from offset 12.
  ASSERT_EQ(der->size(), 44u);
  const std::uint8_t prefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  EXPECT_TRUE(std::equal(std::begin(prefix), std::end(prefix), der->begin()));
  EXPECT_EQ(crypto::hex_encode(crypto::ByteView(der->data() + 12, 32)), identity_key_hex());
  EXPECT_NE(run.output.find("HTTP/1.1 200"), std::string::npos) << run.output;
  // The blank line that ends the headers is part of the pattern, so "ok" has to be the start of
  // the body and not a word elsewhere in what gnutls-cli prints.
  EXPECT_NE(run.output.find("\r\n\r\nok"), std::string::npos) << run.output;
}

// Offers one old version at a time with the raw-key type still allowed, so the version is what is
// left to refuse.
TEST_F(ClientTransport, RawKeyTlsRefusesEveryVersionBelowOnePointThree) {
  start_daemon();
  for (std::string version : {"TLS1.2", "TLS1.1"}) {
    SCOPED_TRACE(version);
    auto run = run_program({"gnutls-cli", "--priority=NORMAL:-VERS-ALL:+VERS-" + version + ":+CTYPE-SRV-RAWPK:-CTYPE-SRV-X509",
                            "--insecure", "-p", std::to_string(port_), "127.0.0.1"},
                           "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_NE(run.status, 127) << "gnutls-cli is not installed (scripts/install-deps.sh)";
    EXPECT_NE(run.status, 0) << run.output;
    // A non-zero status could also come from a failure inside gnutls-cli. The received alert shows
    // that the daemon answered and refused.
    EXPECT_NE(run.output.find("A TLS fatal alert has been received"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("HTTP/1.1 200"), std::string::npos) << run.output;
  }
}

TEST_F(ClientTransport, ThePreAuthLimitRefusesTheThirtyThirdLoopbackUpgrade) {
  start_daemon();
  std::vector<RawConnection> pending;
  // The vector keeps all 32 upgraded connections open and none of them authenticates, so each goes
  // on holding its slot.
  for (int i = 0; i < 32; ++i) {
    pending.emplace_back(port_);
    ASSERT_TRUE(pending.back().send(upgrade_request()));
    // "HTTP/1.1 101" is 12 characters, so the read can stop as soon as the status is in, without
    // waiting out the 5 seconds on a socket that stays open.
    ASSERT_EQ(status_of(pending.back().receive(5s, 12)), 101u) << i;
  }
  RawConnection extra(port_);
  ASSERT_TRUE(extra.send(upgrade_request()));
  EXPECT_EQ(status_of(extra.receive(5s, 12)), 429u);
  EXPECT_TRUE(wait_for_log(0, "pre-auth connection limit reached - connection rejected"));
  // A slot freed is a slot taken again.
  pending.pop_back();
  // The daemon frees the slot when it sees the close, which it announces to nobody.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        // A new connection for each attempt. It closes when the lambda returns, so a refused
        // attempt leaves nothing behind for the next one.
        RawConnection again(port_);
        again.send(upgrade_request());
        return status_of(again.receive(5s, 12)) == 101;
      },
      5s, "a freed pre-auth slot to admit a new connection"));
}

TEST_F(ClientTransport, TheInSessionListenerServesTheSameRoutesInPlaintext) {
  start_daemon();
  // The port is known only from this log line, so the line must be there before the log is read.
  ASSERT_TRUE(wait_for_log(0, "in-session loopback listener serving"));
  auto log = slurp(stderr_of(0));
  // The search for the address starts at the listener's own message; from the top of the log it
  // could find an address in an earlier line.
  auto at = log.find("127.0.0.1:", log.find("in-session loopback listener serving"));
  ASSERT_NE(at, std::string::npos);
  auto port = static_cast<unsigned short>(std::stoul(log.substr(at + 10)));
  ASSERT_NE(port, port_);
  auto health = process_test::request(port, process_test::http::verb::get, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok");
  RawConnection ws(port);
  ws.send(upgrade_request());
  EXPECT_EQ(status_of(ws.receive(5s, 12)), 101u);
  // TLS is not spoken there.
  auto tls = connect(port, true, std::nullopt);
  EXPECT_FALSE(tls);
}

// A ClientHello made by our own TLS client, to send by hand.
std::string client_hello() {
  auto config = tls::client_tls_config(std::nullopt, std::nullopt, {"http/1.1"});
  tls::detail::Transport transport;
  auto engine = tls::detail::Engine::client(config->config, transport);
  (*engine)->handshake();
  // The handshake is stepped once with no server bytes to read, so it cannot finish. What it has
  // written to the in-memory transport by then is the client's opening message.
  return std::string(transport.output.begin(), transport.output.end());
}

TEST_F(ClientTransport, BadInputClosesTheConnectionAndLeavesTheAcceptorServing) {
  start_daemon();
  struct Case {
    std::string name;
    std::string bytes;
    bool close_at_once;  // leave without waiting for the daemon
  };
  // The header announces 0xffff, or 65,535 bytes, and 1,048,576 follow.
  const std::string record_of_1mib = std::string("\x16\x03\x01\xff\xff", 5) + std::string(1 << 20, '\x01');
  // The lengths given to std::string matter: without them, the text would end at its first zero
  // byte. In the first case 0x30 is both the announced length and the number of filler bytes.
  const Case cases[] = {
      {"garbage ClientHello", std::string("\x16\x03\x01\x00\x30", 5) + std::string(0x30, '\x7f'), false},
      {"a TLS record of 1 MiB", record_of_1mib, false},
      {"a handshake abandoned half way", client_hello(), true},
      {"garbage HTTP", std::string("\x00\x01\x02\r\n\r\n", 7), false},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.open()) << c.name;
    // The result is not checked, because the daemon may close while a long input is still being
    // sent, and that is an allowed outcome.
    conn.send(c.bytes);
    if (!c.close_at_once) {
      // The daemon closes the connection: the read ends well before its time limit.
      auto start = std::chrono::steady_clock::now();
      conn.receive(20s);
      // Were the connection left open, receive() would use its full 20 seconds and miss this bound
      // of 15.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.name;
    }
    // conn is still in scope, so in the abandoned case health is asked while the half-done
    // handshake is open; the socket closes at the end of the iteration.
    EXPECT_TRUE(health_answers()) << c.name;
  }

  std::vector<RawConnection> silent;
  // 200 is well above the 32 pre-authentication slots, yet a health request and a native TLS
  // client must both still get through.
  for (int i = 0; i < 200; ++i) silent.emplace_back(port_);
  EXPECT_TRUE(health_answers());
  auto tls = connect(port_, true, std::nullopt);
  EXPECT_TRUE(tls) << tls.error().error.to_string();
  silent.clear();
  EXPECT_TRUE(health_answers());
  // With WNOHANG, waitpid returns 0 while the child is running and its pid once it has ended, so
  // this asks without blocking.
  EXPECT_EQ(::waitpid(children_.front(), nullptr, WNOHANG), 0) << "the daemon ended";
}

TEST_F(ClientTransport, CurlReachesHealthOverCertificateTlsWithATestCa) {
  const auto dir = root_ / "tls";
  fs::create_directories(dir);
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    auto r = run_program(args);
    ASSERT_EQ(r.status, 0) << r.output;
  };
  const std::string ca_key = dir / "ca.key", ca = dir / "ca.pem", key = dir / "server.key", csr = dir / "server.csr",
                    cert = dir / "server.pem", ext = dir / "ext.cnf";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key, "-out",
           ca, "-days", "1", "-subj", "/CN=Wendro Test CA"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", csr, "-subj",
           "/CN=127.0.0.1"});
  // Needs the files of both earlier steps: the CA pair signs the server's request, and the
  // extension file adds the address.
  openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "1",
           "-extfile", ext});
  start_daemon("tls_cert = \"" + cert + "\"\ntls_key = \"" + key + "\"");
  EXPECT_TRUE(wait_for_log(0, "browser_tls=true")) << slurp(stderr_of(0));

  // Verification stays on and trusts the test CA, so an "ok" also proves the chain and the
  // address.
  auto curl = run_program({"curl", "-sS", "--cacert", ca, "https://127.0.0.1:" + std::to_string(port_) + "/health"});
  EXPECT_EQ(curl.status, 0) << curl.output;
  EXPECT_EQ(curl.output, "ok");
  // Native clients still get the raw key on the same port.
  auto native = connect(port_, true, identity::parse_identity_hex(identity_key_hex()).value());
  EXPECT_TRUE(native) << native.error().error.to_string();
}

// What curl can send of the header rules: no Host, a transfer coding other than chunked, a
// folded value. Each is refused before any route sees it.
TEST_F(ClientTransport, CurlIsRefusedHeadersThatBreakTheHttpRules) {
  start_daemon();
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/health";
  // The plain GET is the control: it shows that the refusals come from the added headers. For
  // curl, a name with nothing after the colon removes its own header, so "Host:" sends none, and
  // "Content-Length:" leaves the transfer coding as the only framing of the body.
  const struct {
    std::vector<std::string> args;
    const char* status;
  } cases[] = {
      {{}, "200"},
      {{"-H", "Host:"}, "400"},
      {{"-H", "Transfer-Encoding: gzip", "-H", "Content-Length:", "--data-binary", "x"}, "501"},
      {{"-H", "X-Folded: a\r\n b"}, "400"},  // curl sends the line break as written
  };
  for (const auto& c : cases) {
    // The body is thrown away and only the status code is printed, so the output can be compared
    // as a whole.
    std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(url);
    auto run = run_program(argv);
    ASSERT_NE(run.status, 127) << "curl is not installed (scripts/install-deps.sh)";
    EXPECT_EQ(run.output, c.status) << (c.args.empty() ? "plain GET" : c.args[1]);
  }
}

}  // namespace
}  // namespace wendro::daemon::transport_test
