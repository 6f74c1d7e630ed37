/*
 * Builds the settings that TLS connections share: a version and cipher policy plus keys or trust
 * anchors, held by a ClientConfig or ServerConfig. Each factory starts from new_credentials with
 * one of two priority strings, loads its key or anchors, and only then stores the credentials in
 * the configuration, which holds them as const. GnuTLS does the loading, while OpenSSL checks that
 * a PEM key belongs to its certificate. On the client side the PresentedKey cell is the state that
 * connections of one configuration change.
 */
#include "util/tls/config.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "util/crypto/ed25519_der.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/tls/credentials.hpp"
#include "util/tls/gnutls_library.hpp"

namespace wendro::tls {
namespace {

// Raw keys only, in both directions, and only Ed25519 handshake signatures. AES-128-GCM comes
// first: the Ed25519 identity and the preferred key-exchange group give 128-bit security, so
// AES-256 would add cost (about a tenth of bulk TLS time here) and no strength. The other
// TLS 1.3 ciphers stay offered.
constexpr const char* kRawKeyPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-256-CCM:+AES-128-CCM:"
    "-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-SRV-RAWPK:+CTYPE-CLI-RAWPK";
// Certificates for clients that know nothing of raw keys.
constexpr const char* kCertificatePriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

std::string reason(int code) { return gnutls().strerror(code); }

// Early returns leak nothing, because the Credentials destructor frees whichever handles were set.
// The result is still mutable so that the caller can add keys or anchors.
Result<std::shared_ptr<detail::Credentials>> new_credentials(const char* priority) {
  auto credentials = std::make_shared<detail::Credentials>();
  if (int rc = gnutls().certificate_allocate_credentials(&credentials->certificates); rc < 0) {
    return failf("failed to allocate TLS credentials: {}", reason(rc));
  }
  const char* error_at = nullptr;
  if (int rc = gnutls().priority_init(&credentials->priority, priority, &error_at);
      rc < 0) {
    if (rc == GNUTLS_E_INVALID_REQUEST && error_at) return fail("the TLS library does not support TLS 1.3");
    return failf("the TLS library refused its settings: {}", reason(rc));
  }
  const unsigned* versions = nullptr;
  int count = gnutls().priority_protocol_list(credentials->priority, &versions);
  bool has_tls13 = false;
  // A string that parses can still leave TLS 1.3 disabled, so the resulting list is searched.
  // Without this the certificate settings could end up on TLS 1.2 alone. A negative count skips
  // the loop and is refused too.
  for (int i = 0; i < count; ++i) has_tls13 = has_tls13 || versions[i] == GNUTLS_TLS1_3;
  if (!has_tls13) return fail("the TLS library does not support TLS 1.3");
  return credentials;
}

Result<void> add_raw_key(detail::Credentials& credentials, const Ed25519Key& key) {
  auto spki = crypto::ed25519_spki_der(key.public_key());
  auto pkcs8 = crypto::ed25519_pkcs8_der(key.seed());
  gnutls_datum_t public_datum{spki.data(), static_cast<unsigned>(spki.size())};
  gnutls_datum_t private_datum{pkcs8.data(), static_cast<unsigned>(pkcs8.size())};
  int rc = gnutls().certificate_set_rawpk_key_mem(credentials.certificates, &public_datum, &private_datum,
                                                GNUTLS_X509_FMT_DER, nullptr, 0, nullptr, 0, 0);
  // Runs after GnuTLS has read the key but before the result is checked, so the encoded private
  // key is wiped on failure as well.
  crypto::openssl().OPENSSL_cleanse(pkcs8.data(), pkcs8.size());
  if (rc < 0) return failf("failed to load the identity signing key: {}", reason(rc));
  return {};
}

// GnuTLS loads a certificate with another certificate's key without complaint; every
// handshake would then fail, so a mismatch is refused at load.
bool key_matches_certificate(std::string_view certificate_pem, std::string_view key_pem) {
  // The BIOs read the caller's memory in place, so both views must stay valid until the BIOs are
  // freed.
  BIO* certificate_bio = crypto::openssl().BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  BIO* key_bio = crypto::openssl().BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  X509* certificate = certificate_bio ? crypto::openssl().PEM_read_bio_X509(certificate_bio, nullptr, nullptr, nullptr) : nullptr;
  // No passphrase: OpenSSL would otherwise ask the terminal for one.
  auto no_passphrase = [](char*, int, int, void*) { return 0; };
  EVP_PKEY* key = key_bio ? crypto::openssl().PEM_read_bio_PrivateKey(key_bio, nullptr, no_passphrase, nullptr) : nullptr;
  // A step that failed left a null, so unreadable input counts as no match.
  bool matches = certificate && key && crypto::openssl().X509_check_private_key(certificate, key) == 1;
  // These free functions accept null, so a partial failure needs no cleanup path of its own.
  crypto::openssl().EVP_PKEY_free(key);
  crypto::openssl().X509_free(certificate);
  crypto::openssl().BIO_free(key_bio);
  crypto::openssl().BIO_free(certificate_bio);
  // The error queue belongs to the thread; entries left here could be mistaken for the failure of
  // a later OpenSSL call.
  crypto::openssl().ERR_clear_error();
  return matches;
}

}  // namespace

bool PresentedKey::offer(const RawKey& key) {
  std::lock_guard lock(mutex_);
  // Test and store share one lock, so when two handshakes race with different keys, one fills the
  // cell and the other gets false. Offers of A, B, A to an empty cell return true, false, true.
  if (!key_) key_ = key;
  return *key_ == key;
}

std::optional<RawKey> PresentedKey::get() const {
  std::lock_guard lock(mutex_);
  return key_;
}

// `presented` must not be null; both client factories set it. The cell is consulted before the
// pin: with pin K and a first server showing X, the verdict is pin_mismatch and X stays recorded,
// so a later K gets two_identities although it equals the pin.
RpkServerVerifier::Verdict RpkServerVerifier::verify(const RawKey& key) const {
  // Recorded before the pin comparison, so a refused caller can still show what it saw.
  if (!presented->offer(key)) return Verdict::two_identities;
  if (pin && *pin != key) return Verdict::pin_mismatch;
  return Verdict::accepted;
}

Result<ClientTls> client_tls_config(std::optional<RawKey> pin, const std::optional<Ed25519Key>& client_key,
                                    std::vector<std::string> alpn) {
  auto credentials = new_credentials(kRawKeyPriority);
  if (!credentials) return std::unexpected(credentials.error());
  if (client_key) {
    if (auto added = add_raw_key(**credentials, *client_key); !added) return std::unexpected(added.error());
  }
  auto presented = std::make_shared<PresentedKey>();
  // certificate_host is left empty, which is how the engine knows to expect a raw key from the
  // server.
  auto config = std::make_shared<ClientConfig>();
  config->pin = pin;
  config->presented = presented;
  config->alpn = std::move(alpn);
  config->credentials = std::move(*credentials);
  return ClientTls{std::move(config), std::move(presented)};
}

Result<std::shared_ptr<const ClientConfig>> certificate_client_config(std::string host, const std::string& ca_file,
                                                                      std::vector<std::string> alpn) {
  // The engine takes an empty certificate_host to mean a raw-key server, so an empty name must not
  // get as far as the configuration.
  if (host.empty()) return fail("a certificate check needs the server's name");
  auto credentials = new_credentials(kCertificatePriority);
  if (!credentials) return std::unexpected(credentials.error());
  // Both calls return the number of certificates loaded, or a negative code.
  int loaded = ca_file.empty() ? gnutls().certificate_set_x509_system_trust((*credentials)->certificates)
                               : gnutls().certificate_set_x509_trust_file((*credentials)->certificates,
                                                                          ca_file.c_str(), GNUTLS_X509_FMT_PEM);
  if (loaded < 0) return failf("failed to load the TLS trust anchors: {}", reason(loaded));
  // With no anchors no chain could be accepted; failing here names the cause before a connection
  // is tried.
  if (loaded == 0) {
    return ca_file.empty() ? fail("the system holds no TLS trust anchors")
                           : failf("{} holds no TLS trust anchors", ca_file);
  }
  auto config = std::make_shared<ClientConfig>();
  config->presented = std::make_shared<PresentedKey>();
  config->alpn = std::move(alpn);
  config->credentials = std::move(*credentials);
  config->certificate_host = std::move(host);
  return config;
}

// require_client_key is only stored here; Engine::server turns it into a certificate request when
// a connection starts.
Result<std::shared_ptr<const ServerConfig>> server_tls_config(const Ed25519Key& key, bool require_client_key,
                                                              std::vector<std::string> alpn) {
  auto credentials = new_credentials(kRawKeyPriority);
  if (!credentials) return std::unexpected(credentials.error());
  if (auto added = add_raw_key(**credentials, key); !added) return std::unexpected(added.error());
  auto config = std::make_shared<ServerConfig>();
  config->kind = ServerConfig::Kind::raw_key;
  config->require_client_key = require_client_key;
  config->alpn = std::move(alpn);
  config->credentials = std::move(*credentials);
  return config;
}

Result<std::shared_ptr<const ServerConfig>> tls_config_from_pem(std::string_view certificate_pem,
                                                                std::string_view key_pem,
                                                                std::vector<std::string> alpn) {
  auto credentials = new_credentials(kCertificatePriority);
  if (!credentials) return std::unexpected(credentials.error());
  // GnuTLS only reads through these; the casts drop a const its datum type lacks.
  gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(const_cast<char*>(certificate_pem.data())),
                             static_cast<unsigned>(certificate_pem.size())};
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                     static_cast<unsigned>(key_pem.size())};
  // The datums carry their lengths, so the PEM views need no terminating zero. GnuTLS goes first
  // so that text it cannot read is reported with its own reason, ahead of the key comparison
  // below.
  int rc = gnutls().certificate_set_x509_key_mem2((*credentials)->certificates, &certificate, &key,
                                                GNUTLS_X509_FMT_PEM, nullptr, 0);
  if (rc < 0) return failf("the TLS certificate or key was refused: {}", reason(rc));
  if (!key_matches_certificate(certificate_pem, key_pem)) {
    return fail("the TLS certificate or key was refused: the key does not belong to the certificate");
  }
  // require_client_key keeps its default of false, so these clients are not required to show a
  // certificate.
  auto config = std::make_shared<ServerConfig>();
  config->kind = ServerConfig::Kind::certificate;
  config->alpn = std::move(alpn);
  config->credentials = std::move(*credentials);
  return config;
}

}  // namespace wendro::tls
