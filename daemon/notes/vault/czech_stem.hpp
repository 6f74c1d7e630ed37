#pragma once
// A light Czech stemmer for text already folded (lower case, diacritics removed): one case
// ending and one possessive ending removed, the last consonants normalised, no dictionary.
// "smlouva", "smlouvy" and "smlouvou" all give "smlo", so a search finds a word's other forms.

#include <string>
#include <string_view>

namespace wendro::notes {

// Words under four characters, and words holding anything but letters, come back unchanged.
std::string stem_czech_word(std::string_view word);

}  // namespace wendro::notes
