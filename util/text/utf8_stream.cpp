#include "util/text/utf8_stream.hpp"

#include "util/text/utf8.hpp"

namespace wendro::text {

std::string decode_utf8_chunk(std::string& carry, std::string_view bytes) {
  carry.append(bytes);
  std::string text;
  text.reserve(carry.size());
  carry.erase(0, append_lossy_utf8(text, carry, true));
  return text;
}

std::string flush_utf8_carry(std::string& carry) {
  std::string text;
  append_lossy_utf8(text, carry, false);
  carry.clear();
  return text;
}

}  // namespace wendro::text
