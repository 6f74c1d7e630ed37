#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "tests/util/tls/fixture.hpp"
#include "util/http/http_client.hpp"

namespace wendro::http {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;

// A self-signed certificate for 127.0.0.1, made in memory: a private root no system trusts.
tls::testing::PemPair loopback_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  tls::testing::PemPair pem = tls::testing::self_signed_pem(
      key, "127.0.0.1", {{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}},
      EVP_sha256());
  EVP_PKEY_free(key);
  return pem;
}

// Serves "ok" over TLS to each connection until stopped.
class TlsServer {
 public:
  explicit TlsServer(const tls::testing::PemPair& cert) : ssl_(asio::ssl::context::tls_server) {
    ssl_.use_certificate_chain(asio::buffer(cert.certificate));
    ssl_.use_private_key(asio::buffer(cert.key), asio::ssl::context::pem);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { run(); });
  }
  ~TlsServer() {
    // A close alone does not wake a thread blocked in accept; a shutdown does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/x"; }

 private:
  void run() {
    for (;;) {
      asio::ssl::stream<asio::ip::tcp::socket> s(io_, ssl_);
      boost::system::error_code ec;
      acceptor_.accept(s.next_layer(), ec);
      if (ec) return;
      s.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;  // the client refused our certificate
      std::string in;
      char buf[1024];
      while (in.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        in.append(buf, n);
      }
      std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      asio::write(s, asio::buffer(reply), ec);
      s.shutdown(ec);
    }
  }
  asio::io_context io_;
  asio::ssl::context ssl_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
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
  const tls::testing::PemPair cert = loopback_certificate();
  TlsServer server(cert);

  Collect refused;
  auto r = HttpClient(build_http_client()).get({server.url()}, refused);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().in_receiver);
  EXPECT_EQ(refused.status, 0);

  // The same server passes once its root is added, which shows the refusal was the chain check.
  fs::path ca = fs::temp_directory_path() / ("wendro-ca-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca) << cert.certificate;
  HttpClientConfig trusting = build_http_client();
  trusting.ca_file = ca.string();
  Collect ok;
  auto accepted = HttpClient(trusting).get({server.url()}, ok);
  fs::remove(ca);
  ASSERT_TRUE(accepted) << accepted.error().error.to_string();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
}

}  // namespace
}  // namespace wendro::http
