#pragma once
// Which names the factory accepts: the OS accounts it runs agents under, the names of custom
// stages, and whether a project change names anything at all.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/project.hpp"

namespace wendro {

// "wendro-factory", or "wendro-factory-" and a suffix of 1 to 16 bytes of a-z, 0-9 and "-"
// that neither starts nor ends with "-".
bool is_factory_user_name(std::string_view name);
// The account name for a profile: the name trimmed and lower-cased as the suffix; none when
// that is not a valid suffix.
std::optional<std::string> factory_user_name_for(std::string_view profile);

// The stages every factory has: "ci", "plan", "test", "check", "review", "evidence", "holdouts".
bool is_builtin_stage_name(std::string_view name);
// 1 to 40 bytes of a-z, 0-9 and "-", starting with a letter, and not a built-in name.
bool is_valid_custom_stage_name(std::string_view name);

// A change that sets no field; such a request is refused with kEmptyProjectPatch.
bool factory_project_patch_is_empty(const FactoryProjectPatch& patch);
inline constexpr std::string_view kEmptyProjectPatch = "the change names no setting";

}  // namespace wendro
