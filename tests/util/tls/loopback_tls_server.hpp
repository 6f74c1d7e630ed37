#pragma once
// A TLS server on 127.0.0.1 for the HTTPS tests: one request head per connection, answered by a
// handler with the raw response bytes, on the server's own thread. A client that refuses the
// certificate (or speaks plain HTTP) only ends its own connection.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "tests/util/tls/fixture.hpp"

namespace wendro::tls::testing {

class LoopbackTlsServer {
 public:
  // The request head (request line and headers) in, the whole response out.
  using Handler = std::function<std::string(const std::string& head)>;

  LoopbackTlsServer(const PemPair& cert, Handler handler)
      : handler_(std::move(handler)), ssl_(boost::asio::ssl::context::tls_server) {
    ssl_.use_certificate_chain(boost::asio::buffer(cert.certificate));
    ssl_.use_private_key(boost::asio::buffer(cert.key), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackTlsServer() {
    // A close alone does not wake a thread blocked in accept; a shutdown does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  LoopbackTlsServer(const LoopbackTlsServer&) = delete;
  LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Connections whose handshake completed.
  int handshakes() const { return handshakes_.load(); }

 private:
  void run() {
    for (;;) {
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> s(io_, ssl_);
      boost::system::error_code ec;
      acceptor_.accept(s.next_layer(), ec);
      if (ec) return;
      s.handshake(boost::asio::ssl::stream_base::server, ec);
      if (ec) continue;
      ++handshakes_;
      std::string in;
      char buf[1024];
      while (in.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
        if (ec) break;
        in.append(buf, n);
      }
      if (ec) continue;
      const std::string reply = handler_(in.substr(0, in.find("\r\n\r\n")));
      boost::asio::write(s, boost::asio::buffer(reply), ec);
      s.shutdown(ec);
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ssl_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

// A self-signed P-256 certificate whose subjectAltName is `san` ("DNS:x", "IP:127.0.0.1").
inline PemPair self_signed_for(const char* san) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  PemPair pem = self_signed_pem(key, "wendro test", {{NID_subject_alt_name, san}, {NID_basic_constraints, "critical,CA:TRUE"}},
                                EVP_sha256());
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace wendro::tls::testing
