// The client of an ordinary certificate server (an https relay), against an OpenSSL server: the
// chain must lead to the trust anchors given and carry the name dialled.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "tests/util/tls/fixture.hpp"
#include "tests/util/tls/loopback_tls_server.hpp"
#include "util/net/transports.hpp"
#include "util/tls/config.hpp"

namespace wendro::tls::testing {
namespace {

namespace asio = boost::asio;

// Holds a PEM text in a temporary file for as long as the object lives, because the client config
// takes its anchors by path. The process id separates concurrent test processes and the counter
// separates files within one. A copy would remove the same file when destroyed, so the cases below
// hold pointers.
struct PemFile {
  std::filesystem::path path;
  explicit PemFile(const std::string& pem) {
    static int count = 0;
    path = std::filesystem::temp_directory_path() /
           ("wendro-trust-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".pem");
    // The unnamed stream closes at the end of this statement, so the text is on disk before anyone
    // opens the path.
    std::ofstream(path) << pem;
  }
  ~PemFile() { std::filesystem::remove(path); }
};

// Connects to the server's port under `host` and says whether the TLS handshake held.
std::string handshake(const std::shared_ptr<const ClientConfig>& config, std::uint16_t port) {
  // The loop runs until the coroutine has ended, so the captures by reference stay valid and the
  // future is ready when it is read.
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        // The address dialled is the same for each case; the name under test is in the config
        // alone, so a wrong name can fail only in the TLS step. The five seconds limit the
        // connect, not the handshake.
        auto [ec, tcp] = co_await net::connect_tcp("127.0.0.1", port, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        // A failed connect gets its own text so that it cannot pass for the refusal a case
        // expects.
        if (ec) co_return "no connection: " + ec.message();
        auto [tec, secured] = co_await net::start_tls_client(std::move(tcp), config);
        co_return tec ? "refused" : "ok";
      },
      asio::use_future);
  io.run();
  return done.get();
}

TEST(CertificateClient, TheChainMustLeadToTheAnchorsAndNameTheHost) {
  // Both certificates come from the same helper with different keys, so the last case differs from
  // the first only in its anchor.
  auto served = self_signed_certificate(random_key());
  auto stranger = self_signed_certificate(random_key());
  PemFile served_anchor(served.certificate), stranger_anchor(stranger.certificate);
  LoopbackTlsServer server(served, [](const std::string&) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); });
  struct Case {
    const char* what;
    std::string host;
    const PemFile* anchors;
    const char* expected;
  } cases[] = {
      {"its own anchor and name", "localhost", &served_anchor, "ok"},
      {"a name the certificate does not carry", "relay.example", &served_anchor, "refused"},
      {"an address where the certificate names a host", "127.0.0.1", &served_anchor, "refused"},
      {"another server's anchor", "localhost", &stranger_anchor, "refused"},
  };
  for (const auto& c : cases) {
    auto config = certificate_client_config(c.host, c.anchors->path.string(), {"http/1.1"});
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(handshake(*config, server.port()), c.expected) << c.what;
  }
  EXPECT_EQ(server.handshakes(), 1) << "only the trusted, named connection completed";
}

TEST(CertificateClient, SettingsThatCannotCheckAnythingAreRefused) {
  // The anchor path is empty as well, yet the error reported is the missing name.
  auto no_name = certificate_client_config("", "", {});
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().to_string(), "a certificate check needs the server's name");
  PemFile empty("");
  auto no_anchor = certificate_client_config("localhost", empty.path.string(), {});
  ASSERT_FALSE(no_anchor);
  EXPECT_EQ(no_anchor.error().to_string(), empty.path.string() + " holds no TLS trust anchors");
}

}  // namespace
}  // namespace wendro::tls::testing
