#include "util/crypto/secure.hpp"

#include <string.h>

namespace wendro::crypto {

// Both without the sodium library: the terminal holder checks its daemon's secret with the first
// and, linked statically, must not load a shared library on that reply's path.
bool constant_time_eq(ByteView received, ByteView expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  // Every byte is read whatever came before: the volatile accumulator keeps the compiler from
  // ending the loop at the first difference.
  volatile unsigned char differences = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    differences = static_cast<unsigned char>(differences | (static_cast<unsigned char>(received[i]) ^
                                                            static_cast<unsigned char>(expected[i])));
  return differences == 0;
}

void secure_zero(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace wendro::crypto
