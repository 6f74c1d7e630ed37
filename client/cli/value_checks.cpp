/*
 * Builds closures that vet the text of one argument and return it in a normalised form, or an
 * error to show. The returned text is regenerated from the parsed value, so different spellings of
 * one value come out the same.
 */
#include "client/cli/value_checks.hpp"

#include <charconv>

#include "util/timestamp.hpp"
#include "util/update/release/version.hpp"
#include "util/uuid.hpp"

namespace wendro::client::cli {

ValueCheck uuid_value() {
  return [](std::string_view text) -> Result<std::string> {
    auto id = Uuid::parse(text);
    if (!id) return fail("UUID parsing failed: " + id.error().message());
    return id->to_string();
  };
}

ValueCheck unsigned_value(std::uint64_t max) {
  return [max](std::string_view text) -> Result<std::string> {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty()) return fail("cannot parse integer from empty string");
    for (char c : digits)
      if (c < '0' || c > '9') return fail("invalid digit found in string");
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Overflow past 64 bits shows up in ec, while n > max catches the narrower types: with max
    // 65535, 65536 parses but is refused.
    if (ec != std::errc() || end != digits.data() + digits.size() || n > max)
      return failf("{} is not in 0..={}", digits, max);
    // Printing n back also drops leading zeros, so +007 becomes 7.
    return std::to_string(n);
  };
}

ValueCheck release_version_value() {
  return [](std::string_view text) -> Result<std::string> {
    if (text.starts_with('v')) text.remove_prefix(1);
    auto version = update::parse_release_version(text);
    if (!version) return std::unexpected(version.error());
    return version->to_string();
  };
}

ValueCheck rfc3339_value() {
  return [](std::string_view text) -> Result<std::string> {
    auto t = Timestamp::parse_rfc3339(text);
    if (!t) return fail("not an RFC 3339 date and time (e.g. 2026-10-20T08:00:00Z)");
    return t->to_rfc3339();
  };
}

}  // namespace wendro::client::cli
