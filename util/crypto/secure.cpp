#include "util/crypto/secure.hpp"

#include <sodium.h>

namespace wendro::crypto {

bool constant_time_eq(ByteView received, ByteView expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  return sodium_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

bool secrets_equal(ByteView presented, ByteView expected) {
  unsigned differs = 0;
  // A position past the end of a shorter presented value counts as a difference (255).
  for (std::size_t i = 0; i < expected.size(); ++i) differs |= i < presented.size() ? presented[i] ^ expected[i] : 0xffu;
  return differs == 0 && presented.size() == expected.size() && !expected.empty();
}

void secure_zero(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace wendro::crypto
