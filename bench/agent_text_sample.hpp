#pragma once
// Text of the length an agent writes, for the agent line and transcript benchmarks.

#include <cstddef>
#include <iterator>
#include <string>

namespace wendro::bench {

// `words` words of a short vocabulary, with JSON-escaped line breaks among them; `seed` varies it.
inline std::string long_text(std::size_t words, unsigned seed) {
  static const char* const kWords[] = {"the", "build", "passes", "now", "see", "line", "42", "of",
                                       "main.cpp", "and", "then", "run", "tests", "again", "\\n"};
  std::string s;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[(i * 7 + seed) % std::size(kWords)];
  }
  return s;
}

}  // namespace wendro::bench
