#pragma once
// The one rule every checklist item of a factory card passes before it is stored.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::daemon::small_operations {

inline constexpr std::size_t kChecklistItemMaxChars = 300;

// The text trimmed of white space; refused when nothing is left ("a checklist item needs
// text") or when it has more than 300 characters (counted as code points).
Result<std::string> check_checklist_item_text(std::string_view text);

}  // namespace wendro::daemon::small_operations
