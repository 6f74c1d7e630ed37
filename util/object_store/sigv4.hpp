#pragma once
// Request signing for S3-compatible services (Signature Version 4, header form): the canonical
// request, the string to sign and the HMAC-SHA256 key chain. Only the signature leaves this
// code; the secret key is never written anywhere.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/http/http_client.hpp"
#include "util/timestamp.hpp"

namespace wendro::object_store::sigv4 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;  // temporary credentials; sent as x-amz-security-token
};

struct Request {
  std::string method;
  std::string canonical_uri;  // the path, already encoded (uri_encode of each segment)
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
  std::vector<http::Header> headers;                      // every header to sign, Host included
  std::string payload_hash;                               // lowercase hex SHA-256 of the body
};

struct Scope {
  std::string region;
  std::string service;  // "s3"
};

// Percent-encoding of the signature rules: A-Z, a-z, 0-9, "-", ".", "_" and "~" stay, every
// other byte becomes "%XX" in upper case; "/" stays when `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash);

// The query as signed and as sent: names and values encoded, sorted by name then value.
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

// "YYYYMMDDTHHMMSSZ", the form of x-amz-date.
std::string amz_date(Timestamp when);

std::string canonical_request(const Request& request);
std::string signed_header_names(const Request& request);
std::string string_to_sign(std::string_view amz_date, const Scope& scope, std::string_view canonical_request);
// Lowercase hex HMAC of the string to sign under the key derived from the secret and scope.
std::string signature(std::string_view secret_access_key, std::string_view amz_date, const Scope& scope,
                      std::string_view string_to_sign);

// The Authorization header value for `request` signed at `amz_date` (which must also be the
// request's x-amz-date header).
std::string authorization(const Request& request, const Credentials& credentials, const Scope& scope,
                          std::string_view amz_date);

}  // namespace wendro::object_store::sigv4
