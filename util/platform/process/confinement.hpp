#pragma once
// Keeping a child program out of one folder of this machine while it may use the rest: a
// Landlock ruleset that grants every file access everywhere except beneath `hidden`, where only
// the folders of `open_inside` are granted. Landlock only grants, so the rest of the machine is
// granted piece by piece: at each folder on the way from "/" to `hidden`, every entry but the
// one that leads on. Entries made at those folders later are not granted; lookups are never
// restricted, only what is done with what they find.

#include <filesystem>
#include <optional>
#include <vector>

#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

// The ruleset's descriptor, for `ProcessOptions::confinement_fd`; none when this kernel has no
// Landlock. Errors name the folder that could not be listed or opened.
Result<std::optional<UniqueFd>> confinement_hiding(const std::filesystem::path& hidden,
                                                   const std::vector<std::filesystem::path>& open_inside);

}  // namespace wendro::platform
