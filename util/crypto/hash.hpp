#pragma once
// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 (OpenSSL libcrypto).

#include <cstdint>
#include <memory>
#include <string>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

Key32 sha256(ByteView data);
// The digest as 64 lowercase hexadecimal characters.
std::string sha256_hex(ByteView data);

// A SHA-256 digest fed in pieces (downloads hash their bytes as they arrive).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(ByteView data);
  Key32 finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Key32 hmac_sha256(ByteView key, ByteView data);
// HMAC-SHA256 over the concatenation of `parts`, with nothing between them.
Key32 hmac_sha256_parts(ByteView key, std::span<const ByteView> parts);

// PBKDF2 with HMAC-SHA256, 32 bytes of output ("PBKDF2 needs at least one iteration").
Result<Key32> pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations);

}  // namespace wendro::crypto
