#pragma once
// Release versions X.Y.Z: three decimal numbers of 1 to 9 digits without leading zeros,
// ordered numerically. An install never goes below the running version.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::update {

struct ReleaseVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
  std::string to_string() const;
};

Result<ReleaseVersion> parse_release_version(std::string_view text);
Result<std::strong_ordering> compare_release_versions(std::string_view a, std::string_view b);
// Success when `candidate` is the running version or newer.
Result<void> refuse_older_release(std::string_view label, std::string_view candidate, std::string_view running);

}  // namespace wendro::update
