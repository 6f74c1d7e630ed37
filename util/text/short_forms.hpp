#pragma once
// Short forms of texts: the first meaningful piece of an outside error (never an HTML page,
// never past 300 bytes), a folder name compared whatever its case, and the distinct trimmed
// names of a list of records.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text/unicode.hpp"

namespace wendro::text {

inline constexpr std::size_t kErrorSummaryBytes = 300;

// Up to the first '<' or line feed, at most 300 bytes (cut at a character's start), without
// trailing spaces, '-' and ':'.
std::string_view error_summary_line(std::string_view text);

// The component, fully lower-cased (invalid bytes replaced), equals the literal with its ASCII
// letters lowered.
bool component_matches_ignore_case(const std::filesystem::path& component, std::string_view literal);

// White space runs made one space, leading and trailing ones dropped; past 120 characters,
// the first 117 and "...".
std::string shorten_title(std::string_view text);
// The given title shortened when it is not blank, else the fallback as it is; none when that
// is blank too.
std::optional<std::string> pick_session_title(const std::optional<std::string>& given, std::string fallback);

// `field` of each record, trimmed, sorted by bytes, each once.
template <class Record, class Field>
std::vector<std::string> sorted_distinct_trimmed(const std::vector<Record>& records, Field field) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) out.emplace_back(trim_unicode_space(std::invoke(field, r)));
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace wendro::text
