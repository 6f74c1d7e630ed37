/*
 * Checks the two limiters that guard sign-in. AuthRateLimiter counts failures per key within a
 * window and locks the key out for a time; the free functions turn a peer address into that key
 * and work on the same records, so a success clears what earlier failures built up. PreAuthLimiter
 * instead caps how many permits are open at once, and a permit gives its slot back when it is
 * destroyed. Tests of exact times pass the time in, so none of them has to wait.
 */
#include "daemon/auth/rate_limits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wendro::daemon {
namespace {

TEST(AuthRateLimiter, LocksOutAfterFailuresAndEvictsOnlyStaleRecords) {
  using namespace std::chrono_literals;
  // Three failures within 60 s lock a key out for 300 s.
  AuthRateLimiter l(3, 60s, 300s);
  auto t0 = SteadyTime{} + 1000h;
  l.record_failure("a", t0);
  l.record_failure("a", t0 + 10s);
  EXPECT_FALSE(l.is_locked_out("a", t0 + 10s));
  // The third failure within the window starts the lock-out at t0 + 20 s, so it holds at 319 s and
  // is over at 320 s.
  l.record_failure("a", t0 + 20s);
  EXPECT_TRUE(l.is_locked_out("a", t0 + 20s));
  EXPECT_TRUE(l.is_locked_out("a", t0 + 319s));
  EXPECT_FALSE(l.is_locked_out("a", t0 + 320s));

  l.record_failure("b", t0);
  l.record_failure("b", t0 + 61s);  // a new window: the old failure no longer counts
  // Three failures in all, but only those at 61 s and 62 s share a window, one short of the limit.
  l.record_failure("b", t0 + 62s);
  EXPECT_FALSE(l.is_locked_out("b", t0 + 62s));

  // Past twice the window "a" is still locked out, so eviction keeps it; "b" is stale.
  EXPECT_EQ(l.evict_stale_entries(t0 + 61s + 121s), 1u);
  EXPECT_TRUE(l.is_locked_out("a", t0 + 182s));
  // The lock-out of "a" ended at 320 s, so nothing keeps its record any longer.
  EXPECT_EQ(l.evict_stale_entries(t0 + 400s), 1u);
  EXPECT_EQ(l.size(), 0u);
}

TEST(AuthRateLimiter, MappedAddressesShareTheirIpv4Record) {
  using namespace std::chrono_literals;
  namespace ip = boost::asio::ip;
  // With a limit of two, one failure in each spelling locks the address only if both go to the
  // same record.
  AuthRateLimiter l(2, 60s, 300s);
  record_auth_failure(l, {ip::make_address("::ffff:10.0.0.7")});
  record_auth_failure(l, {ip::make_address("10.0.0.7")});
  EXPECT_TRUE(auth_rate_limit_check(l, {ip::make_address("10.0.0.7")}));
  EXPECT_TRUE(auth_rate_limit_check(l, {ip::make_address("::ffff:10.0.0.7")}));
  EXPECT_FALSE(auth_rate_limit_check(l, {ip::make_address("10.0.0.8")}));
  // A success removes the record, and with it the lock-out.
  record_auth_success(l, {ip::make_address("10.0.0.7")});
  EXPECT_FALSE(auth_rate_limit_check(l, {ip::make_address("10.0.0.7")}));
}

// Rotating over 127.0.0.0/8 (or ::1) gives no more guesses than one address; failures on the
// client port never lock out the in-session listener, whose own failures count apart.
TEST(AuthRateLimiter, LoopbackIsOneSourceAndTheInSessionListenerAnother) {
  using namespace std::chrono_literals;
  namespace ip = boost::asio::ip;
  AuthRateLimiter l(10, 60s, 300s);
  // Ten addresses with one failure each reach the limit of ten only because they share one record.
  for (int i = 1; i <= 10; ++i) record_auth_failure(l, {ip::make_address("127.0.0." + std::to_string(i))});
  for (auto a : {"127.0.0.1", "127.0.0.200", "::1", "::ffff:127.0.0.9"})
    EXPECT_TRUE(auth_rate_limit_check(l, {ip::make_address(a)})) << a;
  // The second field, true, marks the in-session listener. Its record is still empty, although the
  // address is locked out on the client port.
  EXPECT_FALSE(auth_rate_limit_check(l, {ip::make_address("127.0.0.1"), true}));
  EXPECT_FALSE(auth_rate_limit_check(l, {ip::make_address("10.0.0.1")}));
  for (int i = 0; i < 10; ++i) record_auth_failure(l, {ip::make_address("127.0.0.1"), true});
  EXPECT_TRUE(auth_rate_limit_check(l, {ip::make_address("127.0.0.1"), true}));
  record_auth_success(l, {ip::make_address("127.0.0.3")});
  EXPECT_FALSE(auth_rate_limit_check(l, {ip::make_address("::1")})) << "one record for every loopback address";
  // The success on the client port cleared only that port's loopback record; the in-session one
  // stays locked.
  EXPECT_TRUE(auth_rate_limit_check(l, {ip::make_address("127.0.0.1"), true}));
}

TEST(AuthRateLimiter, ALockoutSaysHowLongItLasts) {
  using namespace std::chrono_literals;
  AuthRateLimiter l(1, 60s, 300s);
  auto t0 = SteadyTime{} + 1000h;
  EXPECT_EQ(l.lockout_left("a", t0), std::nullopt);
  l.record_failure("a", t0);
  EXPECT_EQ(l.lockout_left("a", t0), 300s);
  // 300 s less 100.5 s leaves 199.5 s, given as 200. Rounding down would tell the user to try
  // again while the lock-out still holds.
  EXPECT_EQ(l.lockout_left("a", t0 + 100500ms), 200s) << "rounded up";
  EXPECT_EQ(l.lockout_left("a", t0 + 300s), std::nullopt);
  EXPECT_EQ(lockout_message(200s), "too many failed sign-ins from this address; try again in 200 s");
}

TEST(PreAuthLimiter, SourceKeysGroupAddresses) {
  namespace ip = boost::asio::ip;
  // Only addresses with equal keys share a bucket, so the comparisons below show what counts as
  // one source.
  auto key = [](const char* a) { return pre_auth_source_key(ip::make_address(a)); };
  using K = PreAuthSourceKey::Kind;
  EXPECT_EQ(key("127.0.0.5").kind, K::loopback);
  EXPECT_EQ(key("::1").kind, K::loopback);
  EXPECT_EQ(key("::ffff:127.0.0.1").kind, K::loopback);
  EXPECT_EQ(key("::ffff:10.1.2.3"), key("10.1.2.3"));
  EXPECT_EQ(pre_auth_source_key(std::nullopt).kind, K::no_address);
  EXPECT_EQ(key("2001:db8::1"), key("2001:db8::2")) << "one /64 is one bucket";
  // The fourth group differs, which puts the two addresses in different /64 networks.
  EXPECT_NE(key("2001:db8:0:1::1"), key("2001:db8::1"));
  EXPECT_NE(key("fd7a:115c:a1e0::1"), key("fd7a:115c:a1e0::2")) << "Tailscale nodes each get their own";
}

TEST(PreAuthLimiter, CapsNodeWidePerSourceAndLoopbackAndGivesSlotsBack) {
  namespace ip = boost::asio::ip;
  // Five permits in all, two per source, and three for loopback as a whole.
  auto limiter = PreAuthLimiter::create(5, 2, 3);
  std::vector<PreAuthPermit> held;
  auto admit = [&](const char* a) -> std::optional<PreAuthRefusal> {
    auto p = limiter->try_admit(ip::make_address(a));
    if (!p) return p.error();
    // The permit has to outlive the lambda: if it were dropped here, its slot would be free again
    // and no cap would be reached.
    held.push_back(std::move(*p));
    return std::nullopt;
  };
  EXPECT_EQ(admit("10.0.0.1"), std::nullopt);
  EXPECT_EQ(admit("10.0.0.1"), std::nullopt);
  EXPECT_EQ(admit("10.0.0.1"), PreAuthRefusal::per_source);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(admit("127.0.0.1"), std::nullopt);
  // Two permits plus three make five, so the node is full. Loopback is full too, but the node-wide
  // cap is the one reported.
  EXPECT_EQ(admit("::1"), PreAuthRefusal::node_wide);
  EXPECT_EQ(limiter->open_permits(), 5u);
  // Destroys the first permit, which belongs to 10.0.0.1. That leaves room in the node and in that
  // source's bucket, but none in the loopback bucket.
  held.erase(held.begin());
  EXPECT_EQ(limiter->open_permits(), 4u);
  EXPECT_EQ(admit("::1"), PreAuthRefusal::per_source) << "loopback bucket is full at 3";
  EXPECT_EQ(admit("10.0.0.1"), std::nullopt);
  held.clear();
  EXPECT_EQ(limiter->open_permits(), 0u);
  EXPECT_EQ(refusal_text(PreAuthRefusal::node_wide), "node-wide");
}

}  // namespace
}  // namespace wendro::daemon
