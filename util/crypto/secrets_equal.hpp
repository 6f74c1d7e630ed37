#pragma once
// Comparing a presented secret with the expected one in time that tells nothing of either's
// contents or of the presented length.

#include <string_view>

#include "util/crypto/bytes.hpp"

namespace wendro::crypto {

// Walks every byte of the expected value whatever the presented one holds (a position past the
// end of a shorter presented value counts as a difference), so the time depends on the expected
// length alone. True only for equal lengths and bytes; false for an empty expected value.
bool secrets_equal(ByteView presented, ByteView expected);
inline bool secrets_equal(std::string_view presented, std::string_view expected) {
  return secrets_equal(as_bytes(presented), as_bytes(expected));
}

}  // namespace wendro::crypto
