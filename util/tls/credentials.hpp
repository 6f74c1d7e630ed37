#pragma once
// The GnuTLS objects behind a ClientConfig or ServerConfig. Private to util/tls.

#include "util/tls/gnutls_library.hpp"

namespace wendro::tls::detail {

struct Credentials {
  gnutls_certificate_credentials_t certificates = nullptr;
  gnutls_priority_t priority = nullptr;

  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials() {
    if (priority) gnutls().priority_deinit(priority);
    if (certificates) gnutls().certificate_free_credentials(certificates);
  }
};

}  // namespace wendro::tls::detail
