/*
 * Walks the blocks of a PEM text up to the first certificate and reports its DNS name and validity
 * period. One loop reads a block, decodes it when it is a certificate, frees it, and then returns
 * or goes on; two helpers turn OpenSSL's time and name structures into plain values.
 */
#include "util/tls/certificate_info.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace wendro::tls {

namespace {

// The time is UTC, so timegm converts it; mktime would shift the result by the local time zone.
std::optional<std::int64_t> unix_seconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::optional<std::string> first_dns_name(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // A certificate without this extension is still valid input: the name stays empty and no error
  // is raised.
  if (!names) return std::nullopt;
  std::optional<std::string> out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !out; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_DNS) continue;
    const ASN1_STRING* text = name->d.dNSName;
    std::string dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                    static_cast<std::size_t>(ASN1_STRING_length(text)));
    while (!dns.empty() && dns.back() == '.') dns.pop_back();
    if (!dns.empty() && dns.find('*') == std::string::npos) out = std::move(dns);
  }
  GENERAL_NAMES_free(names);
  return out;
}

}  // namespace

Result<CertificateInfo> certificate_info_from_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return fail("failed to decode TLS certificate PEM");
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      // The last entry is the one PEM_read_bio just added, and it has to be read before the queue
      // is cleared.
      unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      // The end of the text without a certificate, or a block that does not read.
      if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE) return fail("TLS certificate file contains no CERTIFICATE block");
      return fail("failed to decode TLS certificate PEM");
    }
    bool certificate = std::strcmp(name, "CERTIFICATE") == 0;
    // Stays empty for other block types, so the loop reads on. Holding the result back lets
    // success and failure share the cleanup below.
    std::optional<Result<CertificateInfo>> result;
    if (certificate) {
      // d2i_X509 advances the pointer it is given, so it gets a copy and `data` can still be
      // freed.
      const unsigned char* p = data;
      X509* cert = d2i_X509(nullptr, &p, length);
      if (!cert) {
        result = fail("failed to decode TLS certificate PEM");
      } else {
        auto before = unix_seconds(X509_get0_notBefore(cert));
        auto after = unix_seconds(X509_get0_notAfter(cert));
        if (!before || !after) result = fail("failed to decode TLS certificate PEM");
        else result = CertificateInfo{first_dns_name(cert), *before, *after};
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (result) {
      ERR_clear_error();
      return *result;
    }
  }
}

}  // namespace wendro::tls
