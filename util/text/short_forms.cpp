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

}  // namespace wendro::text
