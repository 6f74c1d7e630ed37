#pragma once
// Comparing a presented token with an expected one without the time taken telling anything:
// both are hashed first, so neither their contents nor the expected length leak.

#include <string_view>

#include "util/crypto/hash.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::daemon {

// False when the expected token is empty.
inline bool token_matches(std::string_view presented, std::string_view expected) {
  if (expected.empty()) return false;
  auto a = crypto::sha256(crypto::as_bytes(presented));
  auto b = crypto::sha256(crypto::as_bytes(expected));
  return crypto::constant_time_eq(crypto::ByteView(a), crypto::ByteView(b));
}

}  // namespace wendro::daemon
