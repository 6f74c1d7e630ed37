/*
 * Turns the stored pairing section into a state, keeps the count of wrong proofs and removes a
 * single-use secret. Reading the state checks the section's flags and the lock before it decodes
 * the key material, and the status shown to clients is derived from that same reading, so the two
 * agree. The lock has its own mutex, while a change to the configuration is made under the
 * configuration's writer mutex.
 */
#include "daemon/auth/pairing.hpp"

#include <algorithm>

#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "util/base64.hpp"
#include "util/crypto/secure.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::daemon {
namespace {

const Log& pairing_log() {
  static const Log log("wendro_daemon::auth");
  return log;
}

PairingAvailability unreadable(std::string_view reason) {
  pairing_log().warn("[pairing] section is unreadable; pairing is disabled until a new secret is set",
                     {kv("reason", reason)});
  return PairingNotEnabled{};
}

// Returns the reason for a failure, or nothing on success, when `out` has been filled. On failure
// `out` is untouched. The decoded bytes are wiped on both paths that have them, since they may be
// key material.
template <std::size_t N>
std::optional<std::string_view> decode_fixed(const std::optional<std::string>& text, std::array<std::uint8_t, N>& out,
                                             std::string_view missing, std::string_view not_base64,
                                             std::string_view wrong_length) {
  if (!text) return missing;
  auto bytes = base64::decode(*text);
  if (!bytes) return not_base64;
  if (bytes->size() != N) {
    crypto::secure_zero(*bytes);
    return wrong_length;
  }
  std::copy(bytes->begin(), bytes->end(), out.begin());
  crypto::secure_zero(*bytes);
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> PairingLock::locked_until(std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  if (until_ && *until_ > now_ms) return until_;
  return std::nullopt;
}

std::optional<std::int64_t> PairingLock::record_failure(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // A wrong proof during a lock is not counted and does not extend it.
  if (until_ && *until_ > now_ms) return std::nullopt;
  // The window starts at the first failure and does not slide. Wrong proofs at minutes 0, 3, 6, 9
  // and 14 lock pairing until minute 29; had the fifth come at minute 15, it would have opened a
  // new window with a count of 1. A set `until_` here is a lock that has run out, which also
  // starts afresh.
  if (failures_ == 0 || now_ms - window_start_ >= kWindowMs || until_) {
    failures_ = 0;
    window_start_ = now_ms;
    until_.reset();
  }
  if (++failures_ < kMaxFailures) return std::nullopt;
  until_ = now_ms + kLockMs;
  failures_ = 0;
  return until_;
}

void PairingLock::record_success() {
  std::lock_guard lock(mutex_);
  failures_ = 0;
  until_.reset();
}

PairingAvailability read_pairing_state(const std::optional<config::PairingSection>& section, const PairingLock& lock,
                                std::int64_t now_ms) {
  if (!section) return PairingNotEnabled{};
  // The order decides what is reported: a weak section is weak even if expired, and an expired one
  // is expired even during a lock. Expiry includes the exact millisecond.
  if (section->weak) return PairingWeak{};
  if (section->expires_at && *section->expires_at <= now_ms) return PairingExpired{};
  if (auto until = lock.locked_until(now_ms)) return PairingLocked{*until};
  PairingMaterial m;
  if (auto why = decode_fixed(section->verifier, m.verifier, "verifier missing", "verifier is not base64",
                              "verifier is not 32 bytes"))
    return unreadable(*why);
  if (auto why = decode_fixed(section->salt, m.salt, "salt missing", "salt is not base64", "salt is not 16 bytes")) {
    // The verifier is already decoded at this point, so the later failures must wipe it before
    // returning.
    crypto::secure_zero(m.verifier);
    return unreadable(*why);
  }
  if (auto ok = pairing::check_pairing_iterations(section->iterations); !ok) {
    crypto::secure_zero(m.verifier);
    return unreadable(ok.error().message());
  }
  m.iterations = section->iterations;
  m.kind = section->kind;
  m.single_use = section->single_use;
  return m;
}

Result<void> consume_single_use_secret(config::SharedConfig& config, const std::filesystem::path& config_path) {
  // Held from the snapshot to the replacement, so a change made by another holder of this mutex
  // cannot be overwritten with older values.
  std::lock_guard writer(config.writer_mutex());
  auto current = config.snapshot();
  if (!current->pairing || !current->pairing->single_use) return {};
  auto next = std::make_shared<config::DaemonConfig>(*current);
  next->pairing.reset();
  // Saved before it goes live: if the save fails, the running configuration still has the section,
  // in step with the failure reported.
  if (auto saved = config::save_config(config_path, *next); !saved) {
    pairing_log().error("failed to consume the single-use pairing secret", {kv("error", saved.error().message())});
    return fail("failed to consume the single-use pairing secret");
  }
  config.replace(std::move(next));
  return {};
}

PairingStatus pairing_status(const std::optional<config::PairingSection>& section, const PairingLock& lock,
                             std::int64_t now_ms) {
  const PairingAvailability availability = read_pairing_state(section, lock, now_ms);
  // A section that cannot be read is also shown as None. Past this line `section` is set, which
  // the reads below depend on.
  if (!section || std::holds_alternative<PairingNotEnabled>(availability)) return PairingStatus{.state = PairingState::None};
  PairingStatus status;
  status.kind = section->kind == pairing::PairingKind::custom ? PairingKind::Custom : PairingKind::Generated;
  status.single_use = section->single_use;
  status.created_at = section->created_at;
  status.expires_at = section->expires_at;
  if (std::holds_alternative<PairingWeak>(availability)) {
    status.state = PairingState::Weak;
  } else if (std::holds_alternative<PairingExpired>(availability)) {
    status.state = PairingState::Expired;
  } else if (const auto* locked = std::get_if<PairingLocked>(&availability)) {
    status.state = PairingState::Locked;
    status.locked_until = locked->until_ms;
  } else {
    // Only decoded material is left here, so Active means the section could be used at `now_ms`.
    status.state = PairingState::Active;
  }
  return status;
}

}  // namespace wendro::daemon
