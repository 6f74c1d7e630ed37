#pragma once
// The release service address this build was made with, if any.

#include <optional>
#include <string>

namespace wendro::update {

// None in builds made without a release service address (development and CI builds), which
// then make no update requests of their own.
std::optional<std::string> default_release_service_url();

}  // namespace wendro::update
