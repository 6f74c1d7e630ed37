#include "util/terminal/char_width.hpp"

#include <unicode/uchar.h>

namespace wendro::terminal {

int char_width(char32_t cp) {
  // Nothing below the combining diacritical marks is zero-width or wide.
  if (cp < 0x300) return 1;
  const auto c = static_cast<UChar32>(cp);
  const auto category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  // Hangul medial vowels and final consonants join the syllable before them.
  if (cp >= 0x1160 && cp <= 0x11FF) return 0;
  const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace wendro::terminal
