/*
 * Gathers all differences into one value and judges it after the loop, so a mismatch never ends
 * the walk early.
 */
#include "util/crypto/secrets_equal.hpp"

namespace wendro::crypto {

bool secrets_equal(ByteView presented, ByteView expected) {
  unsigned differs = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) differs |= i < presented.size() ? presented[i] ^ expected[i] : 0xffu;
  return differs == 0 && presented.size() == expected.size() && !expected.empty();
}

}  // namespace wendro::crypto
