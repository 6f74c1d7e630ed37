#include "util/text/short_forms.hpp"

#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::text {

std::string_view error_summary_line(std::string_view text) {
  std::string_view piece = text.substr(0, text.find_first_of("<\n"));
  if (piece.size() > kErrorSummaryBytes) {
    std::size_t cut = kErrorSummaryBytes;
    while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;  // inside a character
    piece = piece.substr(0, cut);
  }
  while (!piece.empty() && (piece.back() == ' ' || piece.back() == '-' || piece.back() == ':')) piece.remove_suffix(1);
  return piece;
}

bool component_matches_ignore_case(const std::filesystem::path& component, std::string_view literal) {
  return unicode_lower(lossy_utf8(component.native())) == ascii_lower(literal);
}

std::string shorten_title(std::string_view text) {
  constexpr std::size_t kMax = 120, kKept = 117;
  std::string joined;
  std::size_t scalars = 0, kept_bytes = 0;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    auto cp = next_code_point(text, pos);
    if (pos == start) pos = start + 1;  // never stall on a byte that decodes as nothing
    if (cp && is_unicode_space(*cp)) {
      gap = true;
      continue;
    }
    if (gap && !joined.empty()) {
      joined += ' ';
      if (++scalars == kKept) kept_bytes = joined.size();
    }
    gap = false;
    joined.append(text.substr(start, pos - start));
    if (++scalars == kKept) kept_bytes = joined.size();
  }
  if (scalars <= kMax) return joined;
  joined.resize(kept_bytes);
  return joined + "...";
}

std::optional<std::string> pick_session_title(const std::optional<std::string>& given, std::string fallback) {
  if (given && !trim_unicode_space(*given).empty()) return shorten_title(trim_unicode_space(*given));
  if (trim_unicode_space(fallback).empty()) return std::nullopt;
  return fallback;
}

}  // namespace wendro::text
