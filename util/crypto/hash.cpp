#include "util/crypto/hash.hpp"

#include <climits>
#include <cstdlib>

#include <openssl/evp.h>

#include "util/crypto/hex.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::crypto {

struct Sha256::State {
  EVP_MD_CTX* ctx = openssl().EVP_MD_CTX_new();
  ~State() { openssl().EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->ctx || openssl().EVP_DigestInit_ex(state_->ctx, openssl().EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
  if (!data.empty() && openssl().EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) std::abort();
}

Key32 Sha256::finish() {
  Key32 out{};
  unsigned len = 0;
  if (openssl().EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

Key32 sha256(ByteView data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

std::string sha256_hex(ByteView data) { return hex32(sha256(data)); }

Key32 hmac_sha256_parts(ByteView key, std::span<const ByteView> parts) {
  // The parts are short (labels, identities, nonces), so one joined buffer and the one-shot
  // MAC call keep this simple.
  Bytes joined;
  for (ByteView p : parts) append(joined, p);
  Key32 out{};
  std::size_t len = 0;
  static const std::uint8_t kEmpty = 0;
  if (!openssl().EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &kEmpty : key.data(), key.size(),
                 joined.empty() ? &kEmpty : joined.data(), joined.size(), out.data(), out.size(), &len) ||
      len != out.size())
    std::abort();
  secure_zero(joined);
  return out;
}

Key32 hmac_sha256(ByteView key, ByteView data) {
  ByteView parts[] = {data};
  return hmac_sha256_parts(key, parts);
}

Result<Key32> pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations) {
  if (iterations == 0) return fail("PBKDF2 needs at least one iteration");
  if (iterations > static_cast<std::uint32_t>(INT32_MAX)) return fail("PBKDF2 iteration count is too large");
  Key32 out{};
  if (openssl().PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                        salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), openssl().EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    return fail("PBKDF2 derivation failed");
  return out;
}

}  // namespace wendro::crypto
