// Costs of the trust code's hot and slow paths: the pairing key derivation (the one expensive
// step of a handshake), signatures, chunk reassembly and sealing a configuration.

#include <benchmark/benchmark.h>

#include "util/chunked/frames.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/identity/node_identity.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/update/release/manifest.hpp"

namespace {
using namespace wendro;

// The salt is made before the loop, so each iteration times one whole derivation. DoNotOptimize
// keeps the result in use; without it the compiler could drop the work being measured.
void BM_PairingKeyDerivation(benchmark::State& state) {
  pairing::Salt salt{};
  for (auto _ : state) benchmark::DoNotOptimize(pairing::pbkdf2_derive("ABCDE12345FGHJK67890", salt, 600000));
}
BENCHMARK(BM_PairingKeyDerivation)->Unit(benchmark::kMillisecond);

// The key pair and the 122-byte message are prepared outside the loop, so only signing is timed.
void BM_IdentitySign(benchmark::State& state) {
  crypto::Key32 seed{};
  auto pair = *identity::IdentityKeyPair::from_seed(seed);
  std::string message(122, 'm');
  for (auto _ : state) benchmark::DoNotOptimize(identity::sign_with_identity(pair, crypto::as_bytes(message)));
}
BENCHMARK(BM_IdentitySign);

// The signature is made once, from the same pair and message the loop checks, so signing stays out
// of the timing.
void BM_IdentityVerify(benchmark::State& state) {
  crypto::Key32 seed{};
  auto pair = *identity::IdentityKeyPair::from_seed(seed);
  std::string message(122, 'm');
  auto sig = identity::sign_with_identity(pair, crypto::as_bytes(message));
  for (auto _ : state)
    benchmark::DoNotOptimize(identity::verify_identity_signature(pair.identity(), crypto::as_bytes(message), sig));
}
BENCHMARK(BM_IdentityVerify);

// A 1 MiB server message arriving as 16 KiB chunk frames.
void BM_ChunkReassembly(benchmark::State& state) {
  std::string piece(16384, 'x');
  std::vector<std::string> frames;
  // All 64 frames carry id 1, and only the last (i == 63) is marked final. 64 * 16384 is 1,048,576
  // bytes.
  for (int i = 0; i < 64; ++i) frames.push_back(chunked::encode_chunk_frame(1, i == 63, piece));
  for (auto _ : state) {
    // A new assembler for each iteration, so no state carries over from the message before.
    chunked::ServerMessageAssembler assembler;
    for (const auto& f : frames) benchmark::DoNotOptimize(assembler.accept({chunked::WsMessage::Kind::binary, f}));
  }
  // Counts the payload alone, without what the framing adds.
  state.SetBytesProcessed(state.iterations() * 64 * 16384);
}
BENCHMARK(BM_ChunkReassembly);

void BM_SealConfig(benchmark::State& state) {
  crypto::Key32 k{};
  auto key = history::history_key_from_bytes(k);
  std::string config = "token = \"0123456789abcdef0123456789abcdef\"\nport = 9178\n[cluster]\ncluster_token = \"c\"\n";
  // Adds 20 agents with two tables each, an api_key in one and an env entry in the other.
  for (int i = 0; i < 20; ++i)
    config += "[agents.a" + std::to_string(i) + "]\nname = \"n\"\napi_key = \"k\"\n[agents.a" + std::to_string(i) +
              ".env]\nA = \"1\"\n";
  for (auto _ : state) benchmark::DoNotOptimize(history::seal_config(config, key));
}
BENCHMARK(BM_SealConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
