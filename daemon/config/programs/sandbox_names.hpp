#pragma once
// The check of the `[sandboxes]` values: each must name a container instance.

#include <map>
#include <string>

#include "util/error.hpp"

namespace wendro::config {

// Each sandbox value must be an instance name: 1-63 letters, digits and '-', starting with a
// letter and not ending with '-'.
Result<void> validate_sandboxes(const std::map<std::string, std::string>& sandboxes);
// The same check under the name the pairing handlers know it by.
inline constexpr auto& check_sandbox_names = validate_sandboxes;

}  // namespace wendro::config
