/*
 * Pairs a TLS refusal or a GnuTLS return code with one of two category singletons, which supply
 * the text when a message is asked for. The predicates at the end compare whole codes, category
 * included, so the same number from another category does not match.
 */
#include "util/tls/error.hpp"

#include <string>

#include "util/tls/gnutls_library.hpp"

namespace wendro::tls {
namespace {

class TlsCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "wendro.tls"; }
  std::string message(int value) const override {
    switch (static_cast<error>(value)) {
      case error::unknown_issuer: return "peer certificate has an unknown issuer";
      case error::bad_certificate: return "peer certificate is not an Ed25519 raw public key";
      case error::pin_mismatch: return "server key does not match the pinned identity";
      case error::two_identities: return "server presented two different identities";
      case error::peer_misbehaved: return "peer misbehaved";
      case error::stream_truncated: return "stream truncated";
      case error::not_connected: return "TLS stream is not connected";
    }
    // Reached by a value outside the enum, such as 0 or 8, since an error_code can carry any int.
    return "unknown TLS error";
  }
};

class GnutlsCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "gnutls"; }
  // Asking for the text loads GnuTLS if nothing has yet; making or comparing a code does not.
  std::string message(int value) const override { return gnutls().strerror(value); }
};

}  // namespace

const boost::system::error_category& error_category() {
  // Codes compare categories by address, so there must be a single instance.
  static const TlsCategory category;
  return category;
}

const boost::system::error_category& gnutls_category() {
  static const GnutlsCategory category;
  return category;
}

boost::system::error_code make_error_code(error e) { return {static_cast<int>(e), error_category()}; }

boost::system::error_code gnutls_error(int code) { return {code, gnutls_category()}; }

bool is_no_application_protocol(const boost::system::error_code& ec) {
  return ec == gnutls_error(GNUTLS_E_NO_APPLICATION_PROTOCOL);
}

bool is_missing_peer_key(const boost::system::error_code& ec) {
  return ec == gnutls_error(GNUTLS_E_NO_CERTIFICATE_FOUND) || ec == gnutls_error(GNUTLS_E_CERTIFICATE_REQUIRED);
}

}  // namespace wendro::tls
