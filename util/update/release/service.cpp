/*
 * Turns the build-time address macro into an optional, with an empty string meaning no release
 * service.
 */
#include "util/update/release/service.hpp"

#include <string_view>

namespace wendro::update {

std::optional<std::string> default_release_service_url() {
  constexpr std::string_view kUrl = WENDRO_RELEASE_SERVICE_URL;
  if (kUrl.empty()) return std::nullopt;
  return std::string(kUrl);
}

}  // namespace wendro::update
