#include "util/crypto/secure.hpp"

#include "util/crypto/sodium_library.hpp"

namespace wendro::crypto {

bool constant_time_eq(ByteView received, ByteView expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  return sodium().sodium_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

void secure_zero(void* data, std::size_t size) { sodium().sodium_memzero(data, size); }

}  // namespace wendro::crypto
