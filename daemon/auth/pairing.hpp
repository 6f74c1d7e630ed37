#pragma once
// The node side of pairing: the stored `[pairing]` section, what state it leaves pairing in,
// the lock-out after repeated wrong proofs, and giving up a single-use secret once it paired.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daemon/config/fwd.hpp"
#include "daemon/config/sections/network.hpp"
#include "protocol/pairing/pairing.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::daemon {

// Wrong proofs within a window lock pairing for a while, node-wide: the verifier is a
// password-derived key, so guesses must stay few whoever makes them.
class PairingLock {
 public:
  static constexpr std::uint32_t kMaxFailures = 5;
  static constexpr std::int64_t kWindowMs = 15 * 60 * 1000;
  static constexpr std::int64_t kLockMs = 15 * 60 * 1000;

  // The lock's end while it holds.
  std::optional<std::int64_t> locked_until(std::int64_t now_ms) const;
  // Counts one wrong proof; the lock's end when this one engaged the lock.
  std::optional<std::int64_t> record_failure(std::int64_t now_ms);
  void record_success();

 private:
  mutable std::mutex mutex_;
  std::uint32_t failures_ = 0;
  std::int64_t window_start_ = 0;
  std::optional<std::int64_t> until_;
};

// What a usable section holds, decoded.
struct PairingMaterial {
  crypto::Key32 verifier{};
  pairing::Salt salt{};
  std::uint32_t iterations = 0;
  pairing::PairingKind kind = pairing::PairingKind::generated;
  bool single_use = false;
};

struct PairingNotEnabled {};
struct PairingWeak {};
struct PairingExpired {};
struct PairingLocked {
  std::int64_t until_ms = 0;
};
using PairingAvailability = std::variant<PairingNotEnabled, PairingWeak, PairingExpired, PairingLocked, PairingMaterial>;

// An unreadable section counts as not enabled and is logged with its reason.
PairingAvailability read_pairing_state(const std::optional<config::PairingSection>& section, const PairingLock& lock,
                                std::int64_t now_ms);

// What clients are shown of the pairing state at `now_ms`: the state, the secret's kind, its
// times and the lock's end; never the secret or its verifier.
PairingStatus pairing_status(const std::optional<config::PairingSection>& section, const PairingLock& lock,
                             std::int64_t now_ms);

// After a successful pairing with a single-use secret: takes the section out of the
// configuration and saves it (blocking). A failed save keeps the section and fails with
// "failed to consume the single-use pairing secret". Nothing for a reusable section.
Result<void> consume_single_use_secret(config::SharedConfig& config, const std::filesystem::path& config_path);

}  // namespace wendro::daemon
