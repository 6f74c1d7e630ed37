#include "daemon/small_operations/checklist_item.hpp"

#include "util/text/unicode.hpp"

namespace wendro::daemon::small_operations {

Result<std::string> check_checklist_item_text(std::string_view text) {
  const auto trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return fail("a checklist item needs text");
  if (text::count_code_points(trimmed) > kChecklistItemMaxChars)
    return failf("a checklist item is at most {} characters", kChecklistItemMaxChars);
  return std::string(trimmed);
}

}  // namespace wendro::daemon::small_operations
