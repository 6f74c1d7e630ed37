#include "util/crypto/secure.hpp"

#include <sodium.h>

namespace wendro::crypto {

bool constant_time_eq(ByteView received, ByteView expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  return sodium_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

void secure_zero(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace wendro::crypto
