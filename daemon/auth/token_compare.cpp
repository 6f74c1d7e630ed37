#include "daemon/auth/token_compare.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "util/crypto/hash.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::daemon {

namespace {

// The digests of the expected tokens this thread compared with last: the admin token and a
// cluster token, as a rule. Looking one up compares the expected token with a kept copy of
// itself: the time that takes tells nothing about the presented token.
class ExpectedDigests {
 public:
  ~ExpectedDigests() {
    for (auto& e : entries_) forget(e);
  }

  const crypto::Key32& of(std::string_view expected) {
    for (auto& e : entries_)
      if (e.used && e.token == expected) return e.digest;
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    forget(e);
    e.token.assign(expected);
    e.digest = crypto::sha256(crypto::as_bytes(expected));
    e.used = true;
    return e.digest;
  }

 private:
  struct Entry {
    std::string token;
    crypto::Key32 digest{};
    bool used = false;
  };
  static void forget(Entry& e) {
    crypto::secure_zero(e.token);
    crypto::secure_zero(e.digest);
    e.token.clear();
    e.used = false;
  }

  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

}  // namespace

PresentedToken::PresentedToken(std::string_view presented) : digest_(crypto::sha256(crypto::as_bytes(presented))) {}

PresentedToken::~PresentedToken() { crypto::secure_zero(digest_); }

bool PresentedToken::matches(std::string_view expected) const {
  if (expected.empty()) return false;
  thread_local ExpectedDigests expected_digests;
  return crypto::constant_time_eq(crypto::ByteView(digest_), crypto::ByteView(expected_digests.of(expected)));
}

}  // namespace wendro::daemon
