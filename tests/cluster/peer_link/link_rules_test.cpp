// The pure rules of the link's upkeep, with made-up times: the reconnect back-off, the wedge
// watchdog's passes, the overload history and the membership batch checks.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "cluster/link/breakers/overload_history.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect_backoff.hpp"
#include "cluster/link/breakers/wedge_watchdog.hpp"
#include "cluster/membership/membership_set.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

using std::chrono::seconds;
using Secs = std::vector<std::int64_t>;

// Drops fractions of a second, so the expectations can be written as whole numbers.
std::int64_t secs(std::chrono::steady_clock::duration d) { return std::chrono::duration_cast<seconds>(d).count(); }

// The waits of a loop whose every dial fails with an ordinary error.
Secs waits_of_failing_loop(bool tunnel, bool reconnect, int dials) {
  ReconnectBackoff b(tunnel);
  Secs out;
  // Both styles of loop must see the same sequence. A reconnect loop asks for its delay before
  // dialling and so gets 10 s before any failure, while a configured address takes the wait that
  // failed() returns. Calling failed() in both cases is what moves the sequence on.
  for (int i = 0; i < dials; ++i) {
    if (reconnect) out.push_back(secs(b.delay()));  // waited before the dial
    auto after = b.failed();
    if (!reconnect) out.push_back(secs(after.wait));
  }
  return out;
}

// Waits start at 10 s and double until the cap. After 1280 s the next would be 2560 s and becomes
// 1800 s; on a tunnel, 320 s becomes 300 s. Each list runs past its cap to show that the wait
// stays there.
TEST(ReconnectBackoff, FailedDialsDoubleUnderTheirCaps) {
  struct Case {
    const char* name;
    bool tunnel;
    bool reconnect;
    Secs waits;
  };
  const std::vector<Case> cases = {
      {"configured address", false, false, {10, 20, 40, 80, 160, 320, 640, 1280, 1800, 1800}},
      {"reconnect loop", false, true, {10, 20, 40, 80, 160, 320, 640, 1280, 1800, 1800}},
      {"tunnel reconnect loop", true, true, {10, 20, 40, 80, 160, 300, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(waits_of_failing_loop(c.tunnel, c.reconnect, static_cast<int>(c.waits.size())), c.waits);
  }
}

// The first three failures warn, the fourth alone reports the peer as presumed offline, and the
// fifth drops to debug. A successful connection clears the count, so the next failure warns again.
TEST(ReconnectBackoff, LogLevelsByFailureNumber) {
  ReconnectBackoff b(false);
  std::vector<DialLogLevel> levels;
  for (int i = 0; i < 5; ++i) levels.push_back(b.failed().level);
  EXPECT_EQ(levels, (std::vector<DialLogLevel>{DialLogLevel::Warn, DialLogLevel::Warn, DialLogLevel::Warn,
                                               DialLogLevel::PresumedOffline, DialLogLevel::Debug}));
  b.connected();
  EXPECT_EQ(b.failures(), 0u);
  EXPECT_EQ(b.failed().level, DialLogLevel::Warn);
}

// A link that lived less than 120 s counts against the peer, and one that reached 120 s resets the
// delay to 10 s. The values on both sides of that limit are tried.
TEST(ReconnectBackoff, LinkLifeDecidesTheNextDelay) {
  ReconnectBackoff b(false);
  Secs short_lived;
  for (int i = 0; i < 6; ++i) {
    b.link_lost(seconds(119));
    short_lived.push_back(secs(b.delay()));
  }
  // The first short life already doubles the starting 10 s to 20 s. The cap is 300 s here, not the
  // 1800 s of failed dials, so 320 s is cut to 300 s.
  EXPECT_EQ(short_lived, (Secs{20, 40, 80, 160, 300, 300}));
  b.link_lost(seconds(120));
  EXPECT_EQ(secs(b.delay()), 10);
}

// refused_membership() returns the wait itself and grows it on each call, from 10 s to a cap of
// 300 s. The failure count stays at 0, so refusals do not push later dial failures towards the
// quieter log levels.
TEST(ReconnectBackoff, MembershipRefusalsDoubleUnderFiveMinutesAndCountNoFailure) {
  ReconnectBackoff b(false);
  Secs waits;
  for (int i = 0; i < 7; ++i) waits.push_back(secs(b.refused_membership()));
  EXPECT_EQ(waits, (Secs{10, 20, 40, 80, 160, 300, 300}));
  EXPECT_EQ(b.failures(), 0u);
}

// The colon belongs to the prefix: without it a host name that merely starts with the word would
// be taken for a tunnel address. Nothing has to follow the colon.
TEST(ReconnectBackoff, TunnelAddresses) {
  EXPECT_TRUE(is_tunnel_address("tunnel:"));
  EXPECT_TRUE(is_tunnel_address("tunnel:abc"));
  EXPECT_FALSE(is_tunnel_address("tunnel"));
  EXPECT_FALSE(is_tunnel_address("tunnel.example:9"));
}

// Twenty round trips are held between 30 s and 120 s: 2 s gives 40 s, 1 ms gives 20 ms and is
// raised to 30 s, and 6.5 s gives 130 s and is cut to 120 s. An unknown round trip uses the lower
// bound. The largest integer checks that the multiplication does not wrap to a small threshold.
TEST(WedgeWatchdog, ThresholdIsTwentyRoundTripsWithinBounds) {
  struct Case {
    std::optional<std::uint64_t> rtt_us;
    std::int64_t threshold_s;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 30}, {0, 30}, {1'000, 30}, {2'000'000, 40},
                                         {6'000'000, 120}, {6'500'000, 120}, {std::numeric_limits<std::uint64_t>::max(), 120}}) {
    EXPECT_EQ(secs(wedge_threshold(c.rtt_us)), c.threshold_s) << (c.rtt_us ? *c.rtt_us : 0);
  }
}

// Drives the watchdog with hand-moved clocks. The steady and the wall clock advance together, and
// the stall is a running total that tests raise themselves. The state stays in the watch between
// passes, so the order of the calls is part of each test.
struct WatchFixture {
  WedgeWatch watch;
  std::chrono::steady_clock::time_point now{};
  std::chrono::system_clock::time_point utc = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  std::chrono::steady_clock::duration stall{};
  Uuid peer = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");

  // Moves time on first, then makes one pass over a single peer. The silence is measured back from
  // the new time, a negative value puts the last traffic in the future, and nullopt means none was
  // seen. The default round trip of 1 ms gives the 30 s threshold.
  std::vector<WedgeAction> pass_after(std::chrono::milliseconds step, std::optional<seconds> silent_for,
                                      std::uint64_t rtt = 1'000) {
    now += step;
    utc += step;
    std::vector<WatchedPeer> peers;
    std::optional<std::chrono::system_clock::time_point> last;
    if (silent_for) last = utc - *silent_for;
    peers.push_back({peer, last, rtt});
    return watch.pass(now, utc, stall, peers);
  }
};

// A reap takes two passes: the first at or over the threshold only starts a watch, and the next
// one acts. Silence of 29 s starts nothing, 30 s starts the watch, and 35 s reaps and forgets the
// peer.
TEST(WedgeWatchdog, ASilentPeerIsReapedAtTheSecondPassFiveSecondsLater) {
  WatchFixture f;
  EXPECT_TRUE(f.pass_after(seconds(5), seconds(29)).empty());
  EXPECT_FALSE(f.watch.watching(f.peer));
  EXPECT_TRUE(f.pass_after(seconds(5), seconds(30)).empty());  // equal to the threshold counts
  EXPECT_TRUE(f.watch.watching(f.peer));
  auto reaped = f.pass_after(seconds(5), seconds(35));
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].kind, WedgeAction::Kind::Reap);
  EXPECT_EQ(reaped[0].silent_secs, 35);
  EXPECT_FALSE(f.watch.watching(f.peer));
}

TEST(WedgeWatchdog, ASecondPassThatWakesALittleEarlyStillReaps) {
  // Each pass reads the clock a little after its tick: the second read may come less than a
  // whole period after the first.
  WatchFixture f;
  EXPECT_TRUE(f.pass_after(seconds(5), seconds(31)).empty());
  // One millisecond short of the 5 s period must still count as the next pass, or the reap would
  // slip by a whole period.
  auto reaped = f.pass_after(std::chrono::milliseconds(4'999), seconds(36));
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].kind, WedgeAction::Kind::Reap);

  // A pass well inside the period is not the next one.
  WatchFixture g;
  EXPECT_TRUE(g.pass_after(seconds(5), seconds(31)).empty());
  // Only 2 s have passed since the watch began, so the peer is left alone although it has been
  // silent for 33 s.
  EXPECT_TRUE(g.pass_after(std::chrono::milliseconds(2'000), seconds(33)).empty());
}

TEST(WedgeWatchdog, AHostStallHoldsTheReapAndRestartsTheWatch) {
  WatchFixture f;
  EXPECT_TRUE(f.pass_after(seconds(5), seconds(40)).empty());
  // The stall grows between the two passes, so the second cannot tell a silent peer from a host
  // that was not running.
  f.stall += seconds(3);
  auto held = f.pass_after(seconds(5), seconds(45));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].kind, WedgeAction::Kind::Hold);
  EXPECT_EQ(held[0].host_stall_secs, 3);
  // The held pass itself began the new watch. With no further stall, one more pass is enough to
  // reap.
  auto reaped = f.pass_after(seconds(5), seconds(50));
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].kind, WedgeAction::Kind::Reap);
}

TEST(WedgeWatchdog, PeersThatAreNeverReaped) {
  {
    SCOPED_TRACE("last inbound time in the future");
    WatchFixture f;
    // Two passes are enough to reap a silent peer, so four without any action show that no watch
    // was started.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.pass_after(seconds(5), seconds(-10)).empty());
  }
  {
    SCOPED_TRACE("no inbound traffic yet");
    WatchFixture f;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.pass_after(seconds(5), std::nullopt).empty());
  }
  {
    SCOPED_TRACE("traffic resumed between two passes");
    WatchFixture f;
    EXPECT_TRUE(f.pass_after(seconds(5), seconds(40)).empty());
    // One second of silence is below the threshold and ends the watch. The next long silence is
    // then a first pass again, not the second one that reaps.
    EXPECT_TRUE(f.pass_after(seconds(5), seconds(1)).empty());
    EXPECT_TRUE(f.pass_after(seconds(5), seconds(40)).empty());  // a fresh watch
  }
  {
    SCOPED_TRACE("the link is gone: the pass forgets the peer");
    WatchFixture f;
    EXPECT_TRUE(f.pass_after(seconds(5), seconds(40)).empty());
    // Calls the watch directly with an empty peer list, which the helper cannot do. A peer missing
    // from the list must lose its watch, or a later link to it could be reaped on its first pass.
    EXPECT_TRUE(f.watch.pass(f.now + seconds(5), f.utc + seconds(5), f.stall, {}).empty());
    EXPECT_FALSE(f.watch.watching(f.peer));
  }
}

// The window excludes its old end and includes the present: a stamp exactly 3600 s old goes, one
// of 3599 s stays, and one in the future goes too.
TEST(OverloadHistory, KeepsTheLastHourOnly) {
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(100);
  OverloadStamps stamps{now - seconds(3600), now - seconds(3599), now, now + seconds(1)};
  prune_overload_stamps(stamps, now);
  EXPECT_EQ(stamps, (OverloadStamps{now - seconds(3599), now}));
  // Recording also prunes, measured from the new time. The stamp at now is then 3599 s old and
  // stays, while the older one is 7198 s old and goes.
  record_overload_disconnect(stamps, now + seconds(3599));
  EXPECT_EQ(stamps, (OverloadStamps{now, now + seconds(3599)}));
}

// A batch is judged record by record, so a refused one does not spoil its neighbours. Broken
// records are refused with a warning, and those stamped too far ahead are left out silently.
TEST(MembershipChecks, BatchRefusesBadSignaturesAndFarFutureStamps) {
  log::Capture capture;
  auto issuer = *identity::generate_identity();
  const Uuid issuer_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  const std::int64_t now = 1'800'000'000'000;
  auto record = [&](int n, std::int64_t stamp) {
    auto key = *identity::generate_identity();
    return membership::sign_member_record(issuer, issuer_id, *Uuid::parse(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n)),
                                          key.public_key(), true, static_cast<std::uint64_t>(stamp));
  };
  auto bad = record(2, now);
  bad.signature[0] = bad.signature[0] == '0' ? '1' : '0';
  auto upper = record(3, now);
  // The same key in upper-case hex is refused, so a key has only one accepted spelling.
  for (auto& ch : upper.identity) ch = static_cast<char>(std::toupper(ch));
  // The last two stamps lie on both sides of the limit: 300,000 ms ahead is accepted and 300,001
  // ms is not.
  const std::vector<MemberRecord> batch = {record(1, now), bad, upper, record(4, now + 300'000),
                                           record(5, now + 300'001)};
  auto accepted = accept_peer_member_records(batch, now);
  ASSERT_EQ(accepted.size(), 2u);
  // Accepted records keep their batch order, and each carries its identity decoded from hex, so
  // callers need not parse it again.
  EXPECT_EQ(accepted[0].record, batch[0]);
  EXPECT_EQ(accepted[1].record, batch[3]);
  EXPECT_EQ(crypto::hex32(accepted[0].identity), batch[0].identity);
  const auto text = capture.text();
  EXPECT_NE(text.find("refusing an invalid membership record from a peer"), std::string::npos);
  EXPECT_NE(text.find(batch[1].node_id.to_string()), std::string::npos);
  EXPECT_NE(text.find(batch[2].node_id.to_string()), std::string::npos);
  EXPECT_EQ(text.find(batch[4].node_id.to_string()), std::string::npos);  // dropped without a line
  EXPECT_TRUE(accept_peer_member_records({}, now).empty());
  // The limit saturates instead of wrapping.
  EXPECT_EQ(accept_peer_member_records({batch[0]}, std::numeric_limits<std::int64_t>::max() - 10).size(), 1u);
}

// A record checked once is taken again without a check, but only as it was: a change to any
// field after it was remembered is checked afresh and refused.
TEST(MembershipChecks, RememberedRecordsAreKnownByEveryField) {
  auto issuer = *identity::generate_identity();
  auto other = *identity::generate_identity();
  const Uuid issuer_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  const Uuid other_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000009");
  auto member = *identity::generate_identity();
  const auto good = membership::sign_member_record(issuer, issuer_id, other_id, member.public_key(), true, 1000);
  VerifiedMemberRecords verified;
  // The second pass finds the record already remembered. It must return the same keys as the full
  // check, and the memo must still hold one entry.
  for (int pass = 0; pass < 2; ++pass) {
    auto keys = verified.verify(good);
    ASSERT_TRUE(keys) << "pass " << pass;
    EXPECT_EQ(keys->identity, member.public_key());
    EXPECT_EQ(keys->issuer_identity, issuer.public_key());
  }
  EXPECT_EQ(verified.size(), 1u);
  struct Case {
    const char* name;
    std::function<void(MemberRecord&)> alter;
  };
  // Each case changes one field and leaves the signature as it was, except the last, which changes
  // the signature itself. The replaced keys and ids are well formed, so a refusal cannot come from
  // parsing.
  const std::vector<Case> cases = {
      {"node_id", [&](MemberRecord& r) { r.node_id = issuer_id; }},
      {"identity", [&](MemberRecord& r) { r.identity = crypto::hex32(other.public_key()); }},
      {"admitted", [](MemberRecord& r) { r.admitted = false; }},
      {"updated_at", [](MemberRecord& r) { r.updated_at += 1; }},
      {"issuer", [&](MemberRecord& r) { r.issuer = other_id; }},
      {"issuer_identity", [&](MemberRecord& r) { r.issuer_identity = crypto::hex32(other.public_key()); }},
      {"signature", [](MemberRecord& r) { r.signature[5] = r.signature[5] == 'a' ? 'b' : 'a'; }},
  };
  for (const auto& c : cases) {
    auto altered = good;
    c.alter(altered);
    EXPECT_FALSE(verified.verify(altered)) << c.name;
    // Goes through the batch check with the same memo, so a remembered record must not let its
    // altered copy in by that path either. At time 2000 a stamp of 1001 is not ahead, which rules
    // out the time limit as the cause.
    EXPECT_FALSE(accept_peer_member_records({altered}, 2000, &verified).size()) << c.name;
  }
  EXPECT_EQ(verified.size(), 1u);  // refusals are not remembered
  // Bounded: a full memo starts over, and what it forgot is checked again.
  VerifiedMemberRecords small(2);
  // Five different member keys make five different records, more than the two places the memo has.
  // A verification must succeed whether or not the memo has just been emptied.
  for (int n = 0; n < 5; ++n) {
    auto key = *identity::generate_identity();
    ASSERT_TRUE(small.verify(membership::sign_member_record(issuer, issuer_id, other_id, key.public_key(), true, 1000)));
    EXPECT_LE(small.size(), 2u);
  }
  EXPECT_TRUE(small.verify(good));
}

// Only a record that would replace the held one has its signature checked: one the held record
// beats is left out unchecked, so even a broken copy of it is dropped without a word.
TEST(MembershipChecks, RecordsTheHeldOneBeatsAreLeftOutUnchecked) {
  auto own = *identity::generate_identity();
  auto member = *identity::generate_identity();
  const Uuid own_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  const Uuid member_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");
  const auto held = membership::sign_member_record(own, own_id, member_id, member.public_key(), true, 1000);
  // The stamp is compared with the held record's 1000. taken tells whether the set changes, and
  // warned tells whether the signature was checked and found bad, so a broken record that draws no
  // warning was never checked.
  struct Case {
    const char* name;
    std::uint64_t stamp;
    bool admitted;
    bool broken;
    bool taken;
    bool warned;
  };
  // The later stamp wins, and at equal stamps a revocation beats an admission. The unchanged
  // record is no replacement for itself. Broken copies are tried both where they would lose and
  // where they would win, and only the latter reach the signature check.
  const Case cases[] = {
      {"older", 999, true, false, false, false},
      {"older, broken", 999, true, true, false, false},
      {"the held record again", 1000, true, false, false, false},
      {"a revocation at the same stamp", 1000, false, false, true, false},
      {"a broken revocation at the same stamp", 1000, false, true, false, true},
      {"newer", 1001, true, false, true, false},
      {"newer, broken", 1001, true, true, false, true},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    MembershipSet set;
    // Each case starts from a fresh set that holds only the admission, so a record taken in one
    // case cannot affect the next.
    ASSERT_TRUE(set.insert_member_record(held, 2000));
    auto record = membership::sign_member_record(own, own_id, member_id, member.public_key(), c.admitted, c.stamp);
    if (c.broken) record.signature[0] = record.signature[0] == '0' ? '1' : '0';
    const auto taken = merge_membership_from_peer(set, {record}, 2000, own.public_key(), nullptr);
    EXPECT_EQ(taken.size(), c.taken ? 1u : 0u) << c.name;
    // A refused or beaten record must leave the held one exactly as it was.
    EXPECT_EQ(*set.member_record_for(member.public_key()), c.taken ? record : held) << c.name;
    EXPECT_EQ(capture.text().find("refusing an invalid membership record") != std::string::npos, c.warned) << c.name;
  }
}

// Several sets merged as one batch carry several versions of a record: they are tried best
// first, so the versions the taken one beats are never checked (a broken one draws no warning),
// a broken best gives way to the next, and a best from an issuer trusted only once another
// record of the batch is in still wins in the end.
TEST(MembershipChecks, VersionsOfARecordAreTriedBestFirst) {
  auto own = *identity::generate_identity();
  auto member = *identity::generate_identity();
  auto other = *identity::generate_identity();
  auto stranger = *identity::generate_identity();
  const Uuid own_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  const Uuid member_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");
  const Uuid other_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000003");
  const Uuid stranger_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000004");
  enum class By { Own, Other, Stranger };
  struct Version {
    std::uint64_t stamp;
    By by;
    bool broken;
  };
  // The versions are listed in batch order, which need not be best first. winner is the stamp the
  // set must hold after the merge.
  struct Case {
    const char* name;
    std::vector<Version> versions;
    bool admit_other;  // the batch also admits the other node (signed by this one), after them
    std::uint64_t winner;
    bool warned;
  };
  // In the first case 1003 is taken and the broken 1002 is never reached, so there is no warning.
  // In the second the broken 1003 is checked, warned about and passed over for 1002. The
  // stranger's 1003 has a good signature but an issuer nobody admits, so 1002 wins without a
  // warning.
  const std::vector<Case> cases = {
      {"the best is taken, the rest unchecked", {{1001, By::Own, false}, {1002, By::Own, true}, {1003, By::Own, false}}, false,
       1003, false},
      {"a broken best gives way", {{1003, By::Own, true}, {1002, By::Own, false}}, false, 1002, true},
      {"a best trusted later in the batch", {{1003, By::Other, false}, {1002, By::Own, false}}, true, 1003, false},
      {"a best never trusted", {{1003, By::Stranger, false}, {1002, By::Own, false}}, false, 1002, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    MembershipSet set;
    std::vector<MemberRecord> batch;
    for (const auto& v : c.versions) {
      const auto& key = v.by == By::Own ? own : v.by == By::Other ? other : stranger;
      const Uuid issuer = v.by == By::Own ? own_id : v.by == By::Other ? other_id : stranger_id;
      auto record = membership::sign_member_record(key, issuer, member_id, member.public_key(), true, v.stamp);
      if (v.broken) record.signature[0] = record.signature[0] == '0' ? '1' : '0';
      batch.push_back(record);
    }
    // Placed last on purpose: while the versions before it are being read, the other node is not
    // yet a trusted issuer. The merge has to come back to its version once this record is in.
    if (c.admit_other) batch.push_back(membership::sign_member_record(own, own_id, other_id, other.public_key(), true, 900));
    merge_membership_from_peer(set, batch, 2000, own.public_key(), nullptr);
    const auto* held = set.member_record_for(member.public_key());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->updated_at, c.winner);
    EXPECT_EQ(capture.text().find("refusing an invalid membership record") != std::string::npos, c.warned);
  }
}

// A record this node signed is stored without a check and then follows the same rules as a
// checked one: the same record echoed back is no change, an older one loses, a newer one from a
// peer replaces it, and one stamped far ahead is refused.
TEST(MembershipChecks, OwnSignedRecordsFollowTheRulesUnchecked) {
  auto own = *identity::generate_identity();
  auto member = *identity::generate_identity();
  const Uuid own_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  const Uuid member_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");
  // These are the keys a signature check would have returned. The caller supplies them because the
  // unchecked insert does not verify the record itself.
  const membership::VerifiedMemberKeys keys{member.public_key(), own.public_key()};
  const auto sign = [&](std::uint64_t stamp) {
    return membership::sign_member_record(own, own_id, member_id, member.public_key(), true, stamp);
  };
  const auto held = sign(1000);
  MembershipSet set;
  ASSERT_TRUE(set.insert_signed_record(held, keys, 2000));
  EXPECT_TRUE(set.is_admitted_member(member.public_key(), member_id));
  // The insert returns true only when the set changes, so storing the held record a second time
  // gives false.
  EXPECT_FALSE(set.insert_signed_record(held, keys, 2000));
  // An echo of the held record and an older one both lose, so the merge reports nothing taken.
  EXPECT_TRUE(merge_membership_from_peer(set, {held, sign(999)}, 2000, own.public_key(), nullptr).empty());
  const auto newer = sign(1001);
  EXPECT_EQ(merge_membership_from_peer(set, {newer}, 2000, own.public_key(), nullptr).size(), 1u);
  EXPECT_EQ(*set.member_record_for(member.public_key()), newer);
  log::Capture capture;
  // One millisecond beyond the allowed skew. Skipping the signature check does not skip the time
  // limit, and the refused record must leave the newer one in place.
  EXPECT_FALSE(set.insert_signed_record(sign(2000 + kMemberFutureSkewMs + 1), keys, 2000));
  EXPECT_NE(capture.text().find("stamped in the future"), std::string::npos);
  EXPECT_EQ(*set.member_record_for(member.public_key()), newer);
}

// A link belongs to a member only when its key is admitted and its node id is the one in that
// key's record. Either mismatch lists the link, as does having no record at all.
TEST(MembershipChecks, NonMemberLinks) {
  auto issuer = *identity::generate_identity();
  const Uuid issuer_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  auto node = [](int n) { return *Uuid::parse(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n)); };
  auto member = *identity::generate_identity();
  auto revoked = *identity::generate_identity();
  auto stranger = *identity::generate_identity();
  MembershipSet set;
  set.insert_member_record(membership::sign_member_record(issuer, issuer_id, node(2), member.public_key(), true, 1), 2);
  // A revocation is stored as a record with admitted false, so this key is known to the set and
  // still not a member.
  set.insert_member_record(membership::sign_member_record(issuer, issuer_id, node(3), revoked.public_key(), false, 1), 2);
  auto link = [](Uuid id, const crypto::Key32& key) {
    PeerLink l;
    l.node_id = id;
    l.identity = key;
    return l;
  };
  const std::map<Uuid, PeerLink> links = {
      {node(2), link(node(2), member.public_key())},     // a member
      {node(3), link(node(3), revoked.public_key())},    // revoked
      {node(4), link(node(4), stranger.public_key())},   // no record
      {node(5), link(node(5), member.public_key())},     // a member's key under another node id
  };
  std::vector<Uuid> out;
  for (const auto& l : non_member_links(links, set)) out.push_back(l.node_id);
  // The result follows the map's order by node id. Node 5 is listed although its key is admitted,
  // because that record names node 2.
  EXPECT_EQ(out, (std::vector<Uuid>{node(3), node(4), node(5)}));
  EXPECT_EQ(non_member_links(links, MembershipSet{}).size(), 4u);  // an empty set admits nobody
}

TEST(MembershipChecks, RecordsAreSortedByNodeThenIdentity) {
  auto issuer = *identity::generate_identity();
  const Uuid issuer_id = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  MembershipSet set;
  // Node 3 appears twice with different keys, and both records are kept because the set tells them
  // apart by key. The order of insertion is mixed so that the sorting has work to do.
  for (int n : {3, 1, 3, 2}) {
    auto key = *identity::generate_identity();
    set.insert_member_record(membership::sign_member_record(issuer, issuer_id,
                                                            *Uuid::parse(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n)),
                                                            key.public_key(), true, 1),
                             2);
  }
  auto sorted = set.sorted_member_records();
  ASSERT_EQ(sorted.size(), 4u);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // The two records of node 3 can be ordered only by identity. The comparison is strict, so a
    // repeated pair would fail as well.
    EXPECT_TRUE(sorted[i - 1].node_id < sorted[i].node_id ||
                (sorted[i - 1].node_id == sorted[i].node_id && sorted[i - 1].identity < sorted[i].identity));
  }
}

}  // namespace
}  // namespace wendro::cluster
