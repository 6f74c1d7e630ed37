/*
 * Reduces a folded Czech word to a stem by cutting letters off its end and then evening out the
 * last consonants. The word is decoded to code points, and a working length moves back as endings
 * are removed, so later steps see the shortened word. The order matters: case ending, possessive
 * ending, then the final letters.
 */
#include "daemon/notes/vault/czech_stem.hpp"

#include <array>
#include <vector>

#include "util/text/search_fold.hpp"
#include "util/text/unicode.hpp"

namespace wendro::notes {
namespace {

using Chars = std::vector<char32_t>;

bool stem_ends_with(const Chars& w, std::size_t len, std::string_view suffix) {
  if (len < suffix.size()) return false;
  // Suffixes are plain ASCII, so one byte is compared with one code point.
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (w[len - suffix.size() + i] != static_cast<unsigned char>(suffix[i])) return false;
  return true;
}

template <std::size_t N>
bool stem_ends_with_any(const Chars& w, std::size_t len, const std::array<std::string_view, N>& suffixes) {
  for (std::string_view s : suffixes)
    if (stem_ends_with(w, len, s)) return true;
  return false;
}

constexpr std::array<std::string_view, 2> kFour = {"etem", "atum"};
constexpr std::array<std::string_view, 19> kThree = {"ech", "ich", "eho", "emi", "emu", "ete", "eti", "iho", "imi", "imu",
                                                     "ach", "ata", "aty", "ych", "ama", "ami", "ove", "ovi", "ymi"};
constexpr std::array<std::string_view, 11> kTwo = {"em", "es", "im", "um", "at", "am", "os", "us", "ym", "mi", "ou"};
constexpr std::array<std::string_view, 3> kPossessive = {"ov", "in", "uv"};

bool is_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && text::is_alphabetic(c));
}

bool is_vowel(char32_t c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

}  // namespace

std::string stem_czech_word(std::string_view word) {
  Chars w;
  // Invalid bytes become U+FFFD, which is not a letter, so such a word is returned unchanged
  // below.
  for (std::size_t pos = 0; pos < word.size();) w.push_back(text::next_code_point(word, pos).value_or(U'\uFFFD'));
  const std::size_t n = w.size();
  if (n < 4) return std::string(word);
  for (char32_t c : w)
    if (!is_letter(c)) return std::string(word);

  // The longest match wins and just one ending goes. The length limits leave at least three
  // letters.
  std::size_t m = n;
  if (n > 7 && stem_ends_with(w, n, "atech")) m = n - 5;
  else if (n > 6 && stem_ends_with_any(w, n, kFour)) m = n - 4;
  else if (n > 5 && stem_ends_with_any(w, n, kThree)) m = n - 3;
  else if (n > 4 && stem_ends_with_any(w, n, kTwo)) m = n - 2;
  else if (is_vowel(w[n - 1])) m = n - 1;

  if (m >= 6 && stem_ends_with_any(w, m, kPossessive)) m -= 2;

  // One rule applies at most: "matce" gives "matc", then "matk" as "matka" does; "domek" loses its
  // "e" and meets "domku" at "domk"; "stul" becomes "stol" like "stolu".
  if (stem_ends_with(w, m, "ct") || stem_ends_with(w, m, "st")) {
    w[m - 1] = 'k';
  } else if (m >= 1 && w[m - 1] == 'c') {
    w[m - 1] = 'k';
  } else if (m >= 1 && w[m - 1] == 'z') {
    w[m - 1] = 'h';
  } else if (m >= 2 && w[m - 2] == 'e') {
    w[m - 2] = w[m - 1];
    --m;
  } else if (m >= 3 && w[m - 2] == 'u') {
    w[m - 2] = 'o';
  }
  std::string out;
  for (std::size_t i = 0; i < m; ++i) text::append_utf8(out, static_cast<std::uint32_t>(w[i]));
  return out;
}

}  // namespace wendro::notes
