/*
 * Checks the sandbox table and reports the first bad value in key order, with its key in the
 * message. An empty table passes.
 */
#include "daemon/config/programs/sandbox_names.hpp"

#include <algorithm>
#include <string_view>

namespace wendro::config {

Result<void> validate_sandboxes(const std::map<std::string, std::string>& sandboxes) {
  auto valid = [](std::string_view v) {
    // The empty test must come first, since back() and front() need at least one character.
    // "web-1" passes; "1web" and "web-" fail.
    if (v.empty() || v.size() > 63 || v.back() == '-') return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(v.front())) return false;
    return std::all_of(v.begin(), v.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
  };
  for (const auto& [name, value] : sandboxes)
    if (!valid(value))
      return failf(
          "[sandboxes] {} = \"{}\": an Incus instance name is 1-63 letters, digits and '-', starting with a letter "
          "and not ending with '-'",
          name, value);
  return {};
}

}  // namespace wendro::config
