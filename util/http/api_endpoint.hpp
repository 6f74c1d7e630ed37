#pragma once
// The base address and credential that every call of a forge's REST client is made with.

#include <string>
#include <string_view>

namespace wendro::http {

struct ApiEndpoint {
  std::string base_url;    // ends in exactly one "/", so paths are appended as they are
  std::string credential;  // secret: never logged or shown
};

// `base_url` with its trailing "/" characters replaced by one; the credential as given.
ApiEndpoint make_api_endpoint(std::string_view base_url, std::string_view credential);

}  // namespace wendro::http
