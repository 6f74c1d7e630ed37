/*
 * Parses X.Y.Z release versions strictly and builds the comparison and the downgrade check on the
 * parsed numbers, so 1.10.0 ranks above 1.9.0 although it sorts lower as text.
 */
#include "util/update/release/version.hpp"

#include <fmt/format.h>

#include "util/text/quote_for_error.hpp"

namespace wendro::update {
namespace {
// Nine digits give at most 999999999, which fits in 32 bits, so the sum can't overflow. "0"
// passes, "07" and the empty string don't.
bool read_number(std::string_view piece, std::uint32_t& out) {
  if (piece.empty() || piece.size() > 9 || (piece.size() > 1 && piece[0] == '0')) return false;
  out = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}
}  // namespace

std::string ReleaseVersion::to_string() const { return fmt::format("{}.{}.{}", major, minor, patch); }

Result<ReleaseVersion> parse_release_version(std::string_view text) {
  ReleaseVersion v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0, count = 0;
  bool ok = true;
  // Runs one step past the end so that the end of the text closes the last piece like a dot.
  // "1.2." therefore has an empty third piece and fails.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    // The count test comes first and keeps a fourth piece from indexing past parts.
    if (count >= 3 || !read_number(text.substr(start, i - start), *parts[count])) ok = false;
    ++count;
    start = i + 1;
  }
  if (!ok || count != 3)
    return failf("invalid release version {} (expected X.Y.Z without leading zeros)", text::quote_for_error(text));
  return v;
}

Result<std::strong_ordering> compare_release_versions(std::string_view a, std::string_view b) {
  auto va = parse_release_version(a);
  if (!va) return std::unexpected(va.error());
  auto vb = parse_release_version(b);
  if (!vb) return std::unexpected(vb.error());
  return *va <=> *vb;
}

Result<void> refuse_older_release(std::string_view label, std::string_view candidate, std::string_view running) {
  auto c = parse_release_version(candidate);
  if (!c) return std::unexpected(std::move(c.error()).context(fmt::format("{} version", label)));
  auto r = parse_release_version(running);
  if (!r) return std::unexpected(std::move(r.error()).context("running version"));
  if (*c < *r) return failf("refusing to install {} v{}: older than the running v{}", label, candidate, running);
  return {};
}

}  // namespace wendro::update
