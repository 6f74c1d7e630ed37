#pragma once
// The S3-compatible object-storage client: requests signed with Signature Version 4 and sent
// with libcurl. With an endpoint, objects are addressed path-style
// (<endpoint>/<bucket>/<key>); without one, at the provider's regional host for the bucket.
// Building a store checks the settings and makes no request.

#include <optional>
#include <string>

#include "util/object_store/object_store.hpp"
#include "util/object_store/sigv4.hpp"

namespace wendro::object_store {

struct S3Config {
  std::string bucket;
  std::optional<std::string> region;    // none: "us-east-1"
  std::optional<std::string> endpoint;  // "https://host[:port][/path]"; none: the provider's host
  bool allow_http = false;              // a plain "http://" endpoint is refused without it
  std::optional<sigv4::Credentials> credentials;
};

// A configuration from the standard environment variables of S3 clients: AWS_ACCESS_KEY_ID
// with AWS_SECRET_ACCESS_KEY (and AWS_SESSION_TOKEN), AWS_REGION or AWS_DEFAULT_REGION,
// AWS_ENDPOINT_URL or AWS_ENDPOINT, and AWS_ALLOW_HTTP ("true"). Nothing else is consulted.
S3Config s3_config_from_env();

// Fails on a missing bucket or credentials, a bucket name that cannot be addressed, or an
// endpoint that is not an http(s) address of its own (no user, query or fragment), or plain
// HTTP without `allow_http`. Error texts never hold a credential.
Result<SharedObjectStore> build_s3_store(S3Config config);

}  // namespace wendro::object_store
