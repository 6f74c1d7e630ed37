/*
 * Feeds the first bytes a TLS client sends to a scanner that extracts the ClientHello, then asks
 * whether that hello offers a raw public key. The flights are made in memory, one by our own
 * engine and one by plain OpenSSL. The scan comes first: it reports complete, incomplete or not a
 * hello, and a complete scan yields the handshake message without its record headers, which is
 * what the offer check reads.
 */
#include "util/tls/client_hello.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "fixture.hpp"
#include "util/tls/config.hpp"
#include "util/tls/engine.hpp"

namespace wendro::tls {
namespace {

// The first flight of our raw-key client.
std::vector<std::uint8_t> raw_key_client_flight() {
  auto tls = client_tls_config(std::nullopt, std::nullopt, {"http/1.1"});
  EXPECT_TRUE(tls);
  detail::Transport transport;
  auto engine = detail::Engine::client(tls->config, transport);
  EXPECT_TRUE(engine);
  // With no server bytes to read, the engine writes its hello to the transport and then asks for
  // input, so the output holds exactly the first flight.
  EXPECT_EQ((*engine)->handshake().want, detail::Want::input);
  return transport.output;
}

// The first flight of an ordinary certificate client (OpenSSL, as a browser would be).
std::vector<std::uint8_t> certificate_client_flight() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object takes ownership of both BIOs, so SSL_free releases them too.
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, "localhost");
  // The empty input BIO makes the connect stop with -1 after the hello has been written; this is
  // the expected result.
  EXPECT_EQ(SSL_connect(ssl), -1);
  char* data = nullptr;
  long length = BIO_get_mem_data(out, &data);
  // The pointer leads into the BIO's own buffer, so the bytes are copied before SSL_free.
  std::vector<std::uint8_t> flight(data, data + length);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return flight;
}

ClientHelloScan scan(const std::vector<std::uint8_t>& bytes) { return scan_client_hello(bytes); }

TEST(ClientHelloTest, TellsRawKeyClientsFromCertificateClients) {
  auto raw = scan(raw_key_client_flight());
  ASSERT_EQ(raw.state, ClientHelloScan::State::complete);
  EXPECT_TRUE(offers_raw_public_key(raw.message));
  auto certificate = scan(certificate_client_flight());
  ASSERT_EQ(certificate.state, ClientHelloScan::State::complete);
  EXPECT_FALSE(offers_raw_public_key(certificate.message));
}

TEST(ClientHelloTest, ScanWaitsForTheWholeHelloAndJoinsFragments) {
  auto flight = raw_key_client_flight();
  auto whole = scan(flight);
  ASSERT_EQ(whole.state, ClientHelloScan::State::complete);
  // The cuts fall before any byte, inside the five-byte record header, right after it, after the
  // four-byte handshake header, and one byte short of the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{9}, flight.size() - 1}) {
    EXPECT_EQ(scan({flight.begin(), flight.begin() + static_cast<long>(cut)}).state,
              ClientHelloScan::State::incomplete)
        << cut;
  }
  // The same hello split over two handshake records, as a peer may send it.
  const auto& message = whole.message;
  std::size_t half = message.size() / 2;
  std::vector<std::uint8_t> split;
  for (auto [from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, message.size()}}) {
    std::size_t length = to - from;
    // A record header is type 22 for handshake, a two-byte version and the length with its high
    // byte first: 300 bytes would give 1 and 44.
    split.insert(split.end(), {22, 3, 1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    split.insert(split.end(), message.begin() + static_cast<long>(from), message.begin() + static_cast<long>(to));
  }
  auto joined = scan(split);
  ASSERT_EQ(joined.state, ClientHelloScan::State::complete);
  EXPECT_EQ(joined.message, message);
}

TEST(ClientHelloTest, RefusesWhatIsNoClientHello) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // A hello needs record type 22 and handshake type 1. The third row has the right record but
  // handshake type 2, and an empty record is refused instead of waited on.
  const Case cases[] = {
      {"plain HTTP", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
      {"alert record", {21, 3, 3, 0, 2, 2, 40}},
      {"server hello first", {22, 3, 3, 0, 4, 2, 0, 0, 0}},
      {"empty record", {22, 3, 1, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.bytes).state, ClientHelloScan::State::not_client_hello) << c.name;
}

TEST(ClientHelloTest, MalformedHellosDoNotOfferRawKeys) {
  auto message = scan(raw_key_client_flight()).message;
  // Without this check the loop could pass on a message that never offered a raw key.
  ASSERT_TRUE(offers_raw_public_key(message));
  // Every truncation, with the length fields left claiming the full size, reads as false.
  for (std::size_t size = 0; size < message.size(); ++size) {
    EXPECT_FALSE(offers_raw_public_key({message.data(), size})) << size;
  }
}

}  // namespace
}  // namespace wendro::tls
