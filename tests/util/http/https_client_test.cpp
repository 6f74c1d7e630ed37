#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "tests/util/tls/loopback_tls_server.hpp"
#include "util/http/async_http_client.hpp"
#include "util/http/http_client.hpp"

namespace wendro::http {
namespace {
namespace fs = std::filesystem;

using tls::testing::LoopbackTlsServer;

std::string ok_reply(const std::string&) { return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"; }

// The PEM text in a file of its own, removed with the object.
struct PemFile {
  explicit PemFile(const std::string& pem)
      : path(fs::temp_directory_path() /
             ("wendro-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".pem")) {
    std::ofstream(path) << pem;
  }
  ~PemFile() { fs::remove(path); }
  fs::path path;
  static inline int count = 0;
};

struct Collect : ResponseSink {
  int status = 0;
  std::string body;
  Result<void> on_response(int s, std::optional<std::uint64_t>) override {
    status = s;
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    body.append(chunk);
    return {};
  }
};

TEST(HttpsClient, PrivateRootIsRefusedUnlessTrustedExplicitly) {
  const tls::testing::PemPair cert = tls::testing::self_signed_for("IP:127.0.0.1");
  LoopbackTlsServer server(cert, ok_reply);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/x";

  Collect refused;
  auto r = HttpClient(build_http_client()).get({url}, refused);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().in_receiver);
  EXPECT_EQ(refused.status, 0);

  // The same server passes once its root is added, which shows the refusal was the chain check.
  PemFile ca(cert.certificate);
  HttpClientConfig trusting = build_http_client();
  trusting.ca_file = ca.path.string();
  Collect ok;
  auto accepted = HttpClient(trusting).get({url}, ok);
  ASSERT_TRUE(accepted) << accepted.error().error.to_string();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
}

// A pinned name reaches the loopback server without a DNS look-up, and the handshake checks
// the certificate against that name, not the address.
TEST(HttpsClient, APinnedNameConnectsToItsAddressAndIsStillVerified) {
  const tls::testing::PemPair cert = tls::testing::self_signed_for("DNS:node.wendro.test");
  LoopbackTlsServer server(cert, ok_reply);
  PemFile ca(cert.certificate);
  auto pinned = [&](const char* host) {
    HttpClientConfig config = build_http_client();
    config.ca_file = ca.path.string();
    config.pinned_addresses.push_back({.host = host, .port = server.port(), .address = "127.0.0.1"});
    return HttpClient(std::move(config));
  };
  const std::string port = std::to_string(server.port());

  Collect ok;
  auto reached = pinned("node.wendro.test").get({"https://node.wendro.test:" + port + "/x"}, ok);
  ASSERT_TRUE(reached) << reached.error().error.to_string();
  EXPECT_EQ(ok.body, "ok");

  // Another pinned name reaches the same server, whose certificate does not carry it.
  Collect wrong;
  auto refused = pinned("other.wendro.test").get({"https://other.wendro.test:" + port + "/x"}, wrong);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().in_receiver);
  EXPECT_EQ(wrong.status, 0);
}

// The loop's client sets its transfers up as the blocking one does: the same chain check, over
// sockets the loop watches through the handshake.
TEST(HttpsClient, TheLoopsClientChecksTheChainToo) {
  const tls::testing::PemPair cert = tls::testing::self_signed_for("IP:127.0.0.1");
  LoopbackTlsServer server(cert, ok_reply);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/x";
  PemFile ca(cert.certificate);
  HttpClientConfig trusting = build_http_client();
  trusting.ca_file = ca.path.string();
  boost::asio::io_context io;
  AsyncHttpClient plain(io.get_executor(), build_http_client()), trusted(io.get_executor(), trusting);
  Collect refused, ok;
  auto outcomes = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
        auto refusing = plain.get({url}, refused);
        auto r = co_await std::move(refusing);
        auto accepting = trusted.get({url}, ok);
        auto a = co_await std::move(accepting);
        co_return std::pair(r.has_value(), a.has_value());
      },
      boost::asio::use_future);
  while (outcomes.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  EXPECT_EQ(outcomes.get(), std::pair(false, true));
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
}

}  // namespace
}  // namespace wendro::http
