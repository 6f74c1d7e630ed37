// What the SHA-256 of a presented 64-byte token and an HMAC-SHA256 tag cost, as the sign-in and
// the per-request token checks take them, beside the way they were taken before:
// - BM_Sha256NamedDigest: a fresh context started from the algorithm's name (`EVP_sha256()`),
//   which looks the implementation up in the provider's store on every digest.
// - BM_Sha256: crypto::sha256 (the digest fetched once for the process).
// - BM_HmacNamedMac: the library's one-shot MAC call, which looks up the MAC and the digest by
//   name on every call.
// - BM_HmacSha256: crypto::hmac_sha256.
// Each runs on 1 and on 8 threads at once (the daemon's threads contend for the store's lock).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include <openssl/evp.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/openssl_library.hpp"

namespace {

namespace crypto = wendro::crypto;

const std::array<std::uint8_t, 64> kToken = [] {
  std::array<std::uint8_t, 64> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>('a' + i % 26);
  return t;
}();

void BM_Sha256NamedDigest(benchmark::State& state) {
  const auto& ssl = crypto::openssl();
  for (auto _ : state) {
    crypto::Key32 out{};
    unsigned len = 0;
    EVP_MD_CTX* ctx = ssl.EVP_MD_CTX_new();
    if (!ctx || ssl.EVP_DigestInit_ex(ctx, ssl.EVP_sha256(), nullptr) != 1 ||
        ssl.EVP_DigestUpdate(ctx, kToken.data(), kToken.size()) != 1 ||
        ssl.EVP_DigestFinal_ex(ctx, out.data(), &len) != 1)
      std::abort();
    ssl.EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sha256NamedDigest)->Threads(1)->Threads(8)->UseRealTime();

void BM_Sha256(benchmark::State& state) {
  for (auto _ : state) {
    auto out = crypto::sha256(kToken);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sha256)->Threads(1)->Threads(8)->UseRealTime();

void BM_HmacNamedMac(benchmark::State& state) {
  for (auto _ : state) {
    crypto::Key32 out{};
    std::size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, kToken.data(), 32, kToken.data(), kToken.size(),
                   out.data(), out.size(), &len))
      std::abort();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HmacNamedMac)->Threads(1)->Threads(8)->UseRealTime();

void BM_HmacSha256(benchmark::State& state) {
  for (auto _ : state) {
    auto out = crypto::hmac_sha256(crypto::ByteView(kToken).first(32), kToken);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HmacSha256)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
