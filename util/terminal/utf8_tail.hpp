#pragma once
// Finding the start of a UTF-8 character cut off at the end of a piece of output, so that it
// can wait for the rest.

#include <cstddef>
#include <string_view>

namespace wendro::terminal {

// The length of an unfinished UTF-8 sequence at the end of `bytes` (0 when there is none).
inline std::size_t unfinished_utf8_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace wendro::terminal
