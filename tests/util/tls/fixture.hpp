#pragma once
// Keys, certificates and a loopback pair of TCP sockets for the TLS tests.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "util/tls/keys.hpp"

namespace wendro::tls::testing {

inline std::array<std::uint8_t, 32> random_seed() {
  std::array<std::uint8_t, 32> seed{};
  RAND_bytes(seed.data(), static_cast<int>(seed.size()));
  return seed;
}

inline Ed25519Key random_key() { return *Ed25519Key::from_seed(random_seed()); }

inline EVP_PKEY* openssl_key(const Ed25519Key& key) {
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed().data(), key.seed().size());
}

// PKCS#8 DER as OpenSSL writes it.
inline std::vector<std::uint8_t> openssl_pkcs8_der(const Ed25519Key& key) {
  EVP_PKEY* pkey = openssl_key(key);
  unsigned char* out = nullptr;
  int length = i2d_PrivateKey(pkey, &out);
  std::vector<std::uint8_t> der(out, out + length);
  OPENSSL_free(out);
  EVP_PKEY_free(pkey);
  return der;
}

// SubjectPublicKeyInfo of any OpenSSL key, as OpenSSL writes it.
inline std::vector<std::uint8_t> openssl_spki(EVP_PKEY* pkey) {
  unsigned char* out = nullptr;
  int length = i2d_PUBKEY(pkey, &out);
  std::vector<std::uint8_t> der(out, out + length);
  OPENSSL_free(out);
  return der;
}

struct PemPair {
  std::string certificate;
  std::string key;
};

// A self-signed certificate for `common_name` over `pkey`, valid from a minute ago for an hour,
// with the given v3 extensions (NID and value) and signed with `digest` (none for Ed25519).
inline PemPair self_signed_pem(EVP_PKEY* pkey, const char* common_name,
                               std::initializer_list<std::pair<int, const char*>> extensions = {},
                               const EVP_MD* digest = nullptr) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, pkey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, pkey, digest);
  auto to_text = [](BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
  };
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(key_bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  PemPair pair{to_text(cert_bio), to_text(key_bio)};
  X509_free(cert);
  return pair;
}

// A self-signed certificate for "localhost" over the given Ed25519 key.
inline PemPair self_signed_certificate(const Ed25519Key& key) {
  EVP_PKEY* pkey = openssl_key(key);
  PemPair pair = self_signed_pem(pkey, "localhost");
  EVP_PKEY_free(pkey);
  return pair;
}

// Two connected loopback sockets.
inline std::pair<boost::asio::ip::tcp::socket, boost::asio::ip::tcp::socket> socket_pair(
    boost::asio::io_context& io) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

}  // namespace wendro::tls::testing
