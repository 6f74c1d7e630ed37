#pragma once
// Comparing a presented token with an expected one without the time taken telling anything:
// both are hashed first, so neither their contents nor the expected length leak.
//
// A presented token is hashed once for every token it is compared with; the expected tokens'
// digests are kept per thread (the few configured tokens change rarely), as every sign-in and
// every request with a token compares against the same ones.

#include <string_view>

#include "util/crypto/bytes.hpp"

namespace wendro::daemon {

class PresentedToken {
 public:
  explicit PresentedToken(std::string_view presented);
  ~PresentedToken();
  PresentedToken(const PresentedToken&) = delete;
  PresentedToken& operator=(const PresentedToken&) = delete;

  // False when the expected token is empty.
  bool matches(std::string_view expected) const;

 private:
  crypto::Key32 digest_;
};

// False when the expected token is empty.
inline bool token_matches(std::string_view presented, std::string_view expected) {
  return PresentedToken(presented).matches(expected);
}

}  // namespace wendro::daemon
