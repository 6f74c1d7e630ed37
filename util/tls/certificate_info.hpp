#pragma once
// What a PEM certificate file says of itself: its DNS name and its validity period, for the
// watch that reloads (and warns about renewing) the client port's browser certificate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::tls {

struct CertificateInfo {
  // The first subjectAltName DNS name that is not empty and holds no "*", trailing dots removed.
  std::optional<std::string> dns_name;
  std::int64_t not_before = 0;  // Unix seconds
  std::int64_t not_after = 0;
  bool operator==(const CertificateInfo&) const = default;
};

// The first CERTIFICATE block of the PEM text (other blocks, such as a key, are skipped; chain
// certificates after the first are ignored). Errors: "failed to decode TLS certificate PEM",
// "TLS certificate file contains no CERTIFICATE block".
Result<CertificateInfo> certificate_info_from_pem(std::string_view pem);

}  // namespace wendro::tls
