#include "util/crypto/hash.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include <openssl/evp.h>

#include "util/crypto/hex.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/openssl_ptr.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::crypto {
namespace {

// SHA-256 looked up in the default provider once for the process. `EVP_sha256()` only names the
// algorithm: every digest started with it looks the implementation up again under the provider
// store's lock, which cost several microseconds a sign-in with the daemon's threads contending.
// The fetched object is never freed (it lives as long as the process) and, being plain memory
// with no thread or descriptor tied to it, stays valid in a forked child.
const EVP_MD* fetched_sha256() {
  static const EVP_MD* const md = [] {
    EVP_MD* fetched = openssl().EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!fetched) std::abort();
    return fetched;
  }();
  return md;
}

// One digest context per call, started from the fetched digest. A context kept per thread saved
// a further ~0.03 µs of a ~0.2 µs digest: not worth a per-thread object that holds the last
// input's hash state until the thread's next digest.
struct DigestCtx {
  detail::MdCtx ctx{openssl().EVP_MD_CTX_new()};
  DigestCtx() {
    if (!ctx || openssl().EVP_DigestInit_ex2(ctx.get(), fetched_sha256(), nullptr) != 1) std::abort();
  }
  void restart() {
    if (openssl().EVP_DigestInit_ex2(ctx.get(), fetched_sha256(), nullptr) != 1) std::abort();
  }
  void update(const void* data, std::size_t size) {
    if (size != 0 && openssl().EVP_DigestUpdate(ctx.get(), data, size) != 1) std::abort();
  }
  void finish(Key32& out) {
    unsigned len = 0;
    if (openssl().EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) std::abort();
  }
};

constexpr std::size_t kSha256Block = 64;

}  // namespace

struct Sha256::State {
  DigestCtx digest;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) { state_->digest.update(data.data(), data.size()); }

Key32 Sha256::finish() {
  Key32 out{};
  state_->digest.finish(out);
  return out;
}

Key32 sha256(ByteView data) {
  DigestCtx digest;
  digest.update(data.data(), data.size());
  Key32 out{};
  digest.finish(out);
  return out;
}

std::string sha256_hex(ByteView data) { return hex32(sha256(data)); }

Key32 hmac_sha256_parts(ByteView key, std::span<const ByteView> parts) {
  // HMAC (RFC 2104) over the fetched digest: H((K ^ opad) || H((K ^ ipad) || parts)). The
  // library's one-shot MAC call looked up both the MAC and the digest by name on every call
  // (about three times the cost); watch tokens and session credentials are signed and checked
  // per request. The padded key and the inner digest are wiped before returning.
  std::array<std::uint8_t, kSha256Block> pad{};
  DigestCtx digest;
  if (key.size() > pad.size()) {
    Key32 hashed{};
    digest.update(key.data(), key.size());
    digest.finish(hashed);
    std::copy(hashed.begin(), hashed.end(), pad.begin());
    secure_zero(hashed);
    digest.restart();
  } else {
    std::copy(key.begin(), key.end(), pad.begin());
  }
  for (auto& b : pad) b ^= 0x36;
  digest.update(pad.data(), pad.size());
  for (ByteView p : parts) digest.update(p.data(), p.size());
  Key32 inner{};
  digest.finish(inner);
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  digest.restart();
  digest.update(pad.data(), pad.size());
  digest.update(inner.data(), inner.size());
  Key32 out{};
  digest.finish(out);
  secure_zero(pad);
  secure_zero(inner);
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
                        salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), fetched_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    return fail("PBKDF2 derivation failed");
  return out;
}

}  // namespace wendro::crypto
