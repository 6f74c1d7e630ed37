/*
 * Computes Signature Version 4 from its inputs alone, without a clock or stored state.
 * `authorization` drives the chain: `canonical_request` puts the request in one fixed text,
 * `string_to_sign` binds the hash of that text to the time and scope, and `signature` derives the
 * key and signs. The service repeats the same steps on what it receives, so a difference of one
 * byte in the text makes the signatures disagree.
 */
#include "util/object_store/sigv4.hpp"

#include <time.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::object_store::sigv4 {
namespace {

// Plain ASCII ranges, so the result does not depend on the locale as `isalnum` would.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Leading and trailing blanks removed, inner runs of blanks made one space.
std::string trimmed_value(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written before the next other character. Leading blanks are
      // thus never noted and trailing ones never written: "  a   b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Header names in lower case, sorted, repeated names joined with "," in their order.
std::vector<std::pair<std::string, std::string>> canonical_headers(const Request& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const http::Header& h : request.headers) out.emplace_back(lower(h.name), trimmed_value(h.value));
  // Sorted by name only, and stably, so "X-A: 1" before "x-a: 2" becomes x-a with "1,2".
  std::ranges::stable_sort(out, {}, &std::pair<std::string, std::string>::first);
  std::vector<std::pair<std::string, std::string>> merged;
  for (auto& [name, value] : out) {
    if (!merged.empty() && merged.back().first == name) {
      merged.back().second.append(",").append(value);
    } else {
      merged.emplace_back(std::move(name), std::move(value));
    }
  }
  return merged;
}

// The "YYYYMMDD" part, used in both the scope and the key chain, which must agree.
std::string_view date_of(std::string_view amz_date) { return amz_date.substr(0, 8); }

// For example "YYYYMMDD/us-east-1/s3/aws4_request".
std::string credential_scope(std::string_view amz_date, const Scope& scope) {
  return fmt::format("{}/{}/{}/aws4_request", date_of(amz_date), scope.region, scope.service);
}

crypto::Key32 hmac(crypto::ByteView key, std::string_view data) { return crypto::hmac_sha256(key, crypto::as_bytes(data)); }

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // `char` may be signed; a negative value shifted right would index outside `kHex`. The bytes
    // C3 A9 of "é" give "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  // Sorting follows the encoding because the order is that of the encoded bytes: "{" comes after
  // "z", but its form "%7B" comes before.
  std::ranges::sort(encoded);
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    // The "=" is written for an empty value too: "uploads" becomes "uploads=".
    out.append(name).push_back('=');
    out.append(value);
  }
  return out;
}

// The time is in UTC, and `gmtime_r` fills a local structure, so threads do not share a buffer.
// Years count from 1900 and months from 0, hence the additions.
std::string amz_date(Timestamp when) {
  time_t t = static_cast<time_t>(when.seconds());
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string signed_header_names(const Request& request) {
  std::string out;
  for (const auto& [name, value] : canonical_headers(request)) {
    if (!out.empty()) out.push_back(';');
    out.append(name);
  }
  return out;
}

// One line each for method, path and query, then a line per header, a blank line, the signed names
// and the body hash, with no newline at the end.
std::string canonical_request(const Request& request) {
  std::string out = request.method;
  out.push_back('\n');
  out.append(request.canonical_uri.empty() ? "/" : request.canonical_uri).push_back('\n');
  out.append(canonical_query(request.query)).push_back('\n');
  // `signed_header_names` uses the same `canonical_headers`, so the list of names matches these
  // lines in content and order.
  for (const auto& [name, value] : canonical_headers(request)) out.append(name).append(":").append(value).push_back('\n');
  out.push_back('\n');
  out.append(signed_header_names(request)).push_back('\n');
  out.append(request.payload_hash);
  return out;
}

std::string string_to_sign(std::string_view amz_date, const Scope& scope, std::string_view canonical_request) {
  return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, credential_scope(amz_date, scope),
                     crypto::hex32(crypto::sha256(crypto::as_bytes(canonical_request))));
}

std::string signature(std::string_view secret_access_key, std::string_view amz_date, const Scope& scope,
                      std::string_view string_to_sign) {
  std::string seed = "AWS4";
  seed.append(secret_access_key);
  // Each HMAC result is the key of the next step: date, region, service, then the fixed ending.
  // The last key therefore fits one day, region and service only.
  crypto::Key32 key = hmac(crypto::as_bytes(seed), date_of(amz_date));
  // `seed` holds the secret in plain form, so it is wiped as soon as the first key exists.
  crypto::secure_zero(seed);
  key = hmac(key, scope.region);
  key = hmac(key, scope.service);
  key = hmac(key, "aws4_request");
  return crypto::hex32(hmac(key, string_to_sign));
}

// Does not look at `session_token`: the signature covers it only if the caller has already put its
// header in `request.headers`.
std::string authorization(const Request& request, const Credentials& credentials, const Scope& scope,
                          std::string_view amz_date) {
  std::string to_sign = string_to_sign(amz_date, scope, canonical_request(request));
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", credentials.access_key_id,
                     credential_scope(amz_date, scope), signed_header_names(request),
                     signature(credentials.secret_access_key, amz_date, scope, to_sign));
}

}  // namespace wendro::object_store::sigv4
