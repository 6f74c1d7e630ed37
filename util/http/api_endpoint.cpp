#include "util/http/api_endpoint.hpp"

namespace wendro::http {

ApiEndpoint make_api_endpoint(std::string_view base_url, std::string_view credential) {
  // "/" is one byte that never occurs inside a multi-byte UTF-8 sequence, so this cuts no character.
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return ApiEndpoint{std::string(base_url) + "/", std::string(credential)};
}

}  // namespace wendro::http
