// The node side of pairing: the stored section's states, the lock-out after wrong proofs, and
// giving up a single-use secret.

#include "daemon/auth/pairing.hpp"

#include <gtest/gtest.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/config/cluster/pairing_secrets.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/base64.hpp"

namespace wendro::daemon {
namespace {

// The smallest section that reads as usable: 32 bytes of verifier, 16 of salt and 600000
// iterations. One byte or one iteration less disables pairing, as the rows below show.
config::PairingSection usable_section() {
  config::PairingSection p;
  p.verifier = base64::encode(std::string(32, 'v'));
  p.salt = base64::encode(std::string(16, 's'));
  p.iterations = 600000;
  p.created_at = 1000;
  return p;
}

TEST(PairingState, ReadsEachStateOfTheSection) {
  PairingLock lock;
  // Returns the index of the variant's alternative, read at 5000 ms unless a row says otherwise.
  auto state = [&](std::optional<config::PairingSection> s, std::int64_t now = 5000) {
    return read_pairing_state(s, lock, now).index();
  };
  auto with = [](auto change) {
    auto s = usable_section();
    change(s);
    return s;
  };
  // These values follow the order of the alternatives in the state variant, so reordering it means
  // changing them. Index 3 is not listed: this lock never records a failure, and the locked state
  // is tested with the lock itself.
  constexpr std::size_t kNotEnabled = 0, kWeak = 1, kExpired = 2, kUsable = 4;
  EXPECT_EQ(state(std::nullopt), kNotEnabled);
  EXPECT_EQ(state(usable_section()), kUsable);
  EXPECT_EQ(state(with([](auto& s) { s.weak = true; })), kWeak);
  // The expiry is exclusive: at 5000 ms a section that expires at 5000 is already expired, one
  // that expires at 5001 is still usable.
  EXPECT_EQ(state(with([](auto& s) { s.expires_at = 5000; })), kExpired);
  EXPECT_EQ(state(with([](auto& s) { s.expires_at = 5001; })), kUsable);
  // Unreadable sections disable pairing.
  EXPECT_EQ(state(with([](auto& s) { s.verifier.reset(); })), kNotEnabled);
  EXPECT_EQ(state(with([](auto& s) { s.verifier = "%%%"; })), kNotEnabled);
  // Valid base64 that decodes to 31 bytes: the decoded length is checked, not just the encoding.
  EXPECT_EQ(state(with([](auto& s) { s.verifier = base64::encode(std::string(31, 'v')); })), kNotEnabled);
  EXPECT_EQ(state(with([](auto& s) { s.salt = base64::encode(std::string(15, 's')); })), kNotEnabled);
  EXPECT_EQ(state(with([](auto& s) { s.iterations = 599999; })), kNotEnabled);

  auto usable = std::get<PairingMaterial>(read_pairing_state(usable_section(), lock, 5000));
  EXPECT_EQ(usable.verifier[0], 'v');
  EXPECT_EQ(usable.salt[15], 's');
}

TEST(PairingLock, FiveWrongProofsWithinTheWindowLockForFifteenMinutes) {
  // The lock works in milliseconds; one minute is 60000.
  constexpr std::int64_t kMin = 60 * 1000;
  PairingLock lock;
  // Four wrong proofs, then a quiet window: the count starts over.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(lock.record_failure(i * kMin));
  // Failures at minutes 0 to 3, then at 16 to 19. If the first four still counted, the one at
  // minute 16 would be the fifth and would lock.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(lock.record_failure(16 * kMin + i * kMin));
  // The fifth failure of the second run, at minute 20, returns the end of the lock: 20 + 15 = 35.
  auto until = lock.record_failure(20 * kMin);
  ASSERT_TRUE(until);
  EXPECT_EQ(*until, 35 * kMin);
  EXPECT_EQ(lock.locked_until(34 * kMin), until);
  // The section itself is usable, so the locked state here comes from the lock alone.
  auto state = read_pairing_state(usable_section(), lock, 34 * kMin);
  ASSERT_TRUE(std::holds_alternative<PairingLocked>(state));
  EXPECT_EQ(std::get<PairingLocked>(state).until_ms, 35 * kMin);
  // The end is exclusive: at minute 35 proofs are accepted again.
  EXPECT_FALSE(lock.locked_until(35 * kMin));
  // After the lock a single wrong proof does not lock again.
  EXPECT_FALSE(lock.record_failure(36 * kMin));
  // Success clears the failure of minute 36. Without that, the four that follow would make five
  // and the last would lock.
  lock.record_success();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(lock.record_failure(37 * kMin));
}

TEST(NewPairingSection, RefusesLifetimesOutsideTheRangeAndDerivesTheVerifier) {
  // Both ends of the range: zero, and one second more than 366 days (366 * 86400 = 31622400).
  for (std::uint64_t bad : {0ull, 31622401ull}) {
    auto r = config::new_pairing_section(pairing::PairingKind::generated, "ABCDE-FGHJK-MNPQR-STVWX", bad, false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "expiry must be between 1 second and 366 days, or never");
  }
  // The code is given in lower case with blanks here. The lifetime is in seconds and the clock in
  // milliseconds, so 1000 + 60 * 1000 gives 61000.
  auto s = config::new_pairing_section(pairing::PairingKind::generated, "abcde fghjk mnpqr stvwx", 60, true, 1000);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->expires_at, 61000);
  EXPECT_TRUE(s->single_use);
  PairingLock lock;
  auto m = read_pairing_state(*s, lock, 2000);
  ASSERT_TRUE(std::holds_alternative<PairingMaterial>(m));
  // Deriving from the upper-case code without separators gives the same verifier, so however the
  // code is typed, it must be brought to that form before the derivation.
  auto again = pairing::pbkdf2_derive("ABCDEFGHJKMNPQRSTVWX", std::get<PairingMaterial>(m).salt, 600000);
  EXPECT_EQ(*again, std::get<PairingMaterial>(m).verifier) << "the code is stored in its canonical form";
}

TEST(ConsumeSingleUseSecret, RemovesOnlySingleUseSecretsAndKeepsThemWhenTheSaveFails) {
  platform::testing::TempDir dir;
  auto path = dir / "config.toml";
  config::DaemonConfig reusable;
  reusable.pairing = usable_section();
  config::SharedConfig keep(reusable);
  // A reusable secret counts as success with nothing done: the section stays and no file is
  // written.
  ASSERT_TRUE(consume_single_use_secret(keep, path));
  EXPECT_TRUE(keep.snapshot()->pairing);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing to save";

  config::DaemonConfig once = reusable;
  once.pairing->single_use = true;
  // For a single-use secret both sides change: the section leaves the shared configuration and the
  // result is saved to the path.
  config::SharedConfig consumed(once);
  ASSERT_TRUE(consume_single_use_secret(consumed, path));
  EXPECT_FALSE(consumed.snapshot()->pairing);
  ASSERT_TRUE(std::filesystem::exists(path));

  config::SharedConfig failing(once);
  std::filesystem::create_directory(dir / "a-folder");
  auto r = consume_single_use_secret(failing, dir / "a-folder");  // a folder cannot be written as a file
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to consume the single-use pairing secret");
  // The running configuration must not lose the secret when the file could not be written, or
  // memory and disk would disagree about whether it is spent.
  EXPECT_TRUE(failing.snapshot()->pairing);
}

}  // namespace
}  // namespace wendro::daemon
