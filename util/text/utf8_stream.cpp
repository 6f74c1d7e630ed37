#include "util/text/utf8_stream.hpp"

#include "util/text/utf8.hpp"

namespace wendro::text {

std::string decode_utf8_chunk(std::string& carry, std::string_view bytes) {
  std::string text;
  if (carry.empty()) {
    // The common case decodes straight from the new bytes; only a cut tail is kept back.
    text.reserve(bytes.size());
    const std::size_t used = append_lossy_utf8(text, bytes, true);
    carry.assign(bytes.substr(used));
    return text;
  }
  carry.append(bytes);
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
