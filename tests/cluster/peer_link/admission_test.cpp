// What the peer port spends on strangers: pending limits, failure counting and blocking, the
// folded refusal log, and the source matching that decides who is known. No sockets.

#include <gtest/gtest.h>

#include "cluster/admission/peer_admission.hpp"
#include "cluster/admission/upgrade_scanner.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Exercises the limits on unfinished handshakes, the failure counts that lead to a block, the
// matching of a source to a configured address, and the scan of raw upgrade bytes. Calls that take
// a time are given instants computed from one starting point, so a minute or five pass without
// waiting. An admission permit occupies its slot for as long as the object lives, which is why the
// tests keep permits in vectors to fill a limit.
SourceKey ip(std::string_view text) { return boost::asio::ip::make_address(std::string(text)); }
SourceKey nth(int n) { return ip(fmt::format("10.0.{}.{}", n / 250, n % 250 + 1)); }

TEST(PeerAdmission, PendingLimitsInTotalAndPerSource) {
  auto admission = PeerAdmission::create();
  const auto now = Clock::now();
  std::vector<AdmissionPermit> held;
  // Eight is the cap for one unknown source. std::get throws on a refusal, so the loop also proves
  // that each of the eight was admitted.
  for (int i = 0; i < 8; ++i) held.push_back(std::get<AdmissionPermit>(admission->admit_peer_source(ip("192.0.2.7"), false, now)));
  EXPECT_EQ(std::get<AdmissionRefusal>(admission->admit_peer_source(ip("192.0.2.7"), false, now)),
            AdmissionRefusal::TooManyFromSource);
  // One permit from each of 56 further sources brings the total to 8 + 56 = 64 without touching
  // the per-source cap, so the next refusal can only come from the total.
  for (int i = 0; i < 56; ++i) held.push_back(std::get<AdmissionPermit>(admission->admit_peer_source(nth(i), false, now)));
  EXPECT_EQ(admission->pending_total(), 64u);
  EXPECT_EQ(std::get<AdmissionRefusal>(admission->admit_peer_source(nth(100), false, now)), AdmissionRefusal::TooManyPending);
  // A known source is admitted however full the node is, within its own small cap.
  std::vector<AdmissionPermit> known;
  for (std::size_t i = 0; i < kMaxPendingPerKnownSource; ++i)
    known.push_back(std::get<AdmissionPermit>(admission->admit_peer_source(ip("192.0.2.9"), true, now)));
  EXPECT_EQ(std::get<AdmissionRefusal>(admission->admit_peer_source(ip("192.0.2.9"), true, now)),
            AdmissionRefusal::TooManyFromSource);
  // Known nodes that share a host share its IP: the cap is per node behind it, so that a
  // cluster of one host starting at once is never refused.
  std::vector<AdmissionPermit> shared;
  // Passing 19 where the calls above pass true or false raises the cap to nineteen times that of a
  // single known node; one more is refused.
  for (std::size_t i = 0; i < kMaxPendingPerKnownSource * 19; ++i)
    shared.push_back(std::get<AdmissionPermit>(admission->admit_peer_source(ip("127.0.0.1"), 19, now)));
  EXPECT_EQ(std::get<AdmissionRefusal>(admission->admit_peer_source(ip("127.0.0.1"), 19, now)),
            AdmissionRefusal::TooManyFromSource);
  // A finished handshake frees its slot, once.
  held.pop_back();
  // Back from 64 to 63 although the permits in known and shared are still held: known sources do
  // not count towards this total.
  EXPECT_EQ(admission->pending_total(), 63u);
  EXPECT_TRUE(std::holds_alternative<AdmissionPermit>(admission->admit_peer_source(nth(100), false, now)));
  EXPECT_EQ(admission->pending_total(), 63u);  // that permit went at once
}

TEST(PeerAdmission, TenFailuresInAMinuteBlockForFiveMinutes) {
  log::Capture capture;
  auto admission = PeerAdmission::create();
  const auto t0 = Clock::now();
  const auto source = ip("192.0.2.7");
  for (int i = 1; i <= 9; ++i) {
    auto out = admission->record_handshake_failure(source, false, t0 + seconds(i));
    EXPECT_EQ(out.failures, static_cast<std::uint32_t>(i));
    EXPECT_FALSE(out.newly_blocked);
  }
  // The first failure was at second 1, so the tenth at second 10 still falls within its one-minute
  // window and starts the block.
  auto tenth = admission->record_handshake_failure(source, false, t0 + seconds(10));
  EXPECT_TRUE(tenth.newly_blocked);
  EXPECT_TRUE(admission->blocked(source, t0 + seconds(10)));
  EXPECT_EQ(std::get<AdmissionRefusal>(admission->admit_peer_source(source, false, t0 + seconds(11))),
            AdmissionRefusal::SourceBlocked);
  // The block began at second 10 and lasts 300 seconds, so at exactly 310 it is already over.
  EXPECT_FALSE(admission->blocked(source, t0 + seconds(310)));
  // The IPv4-mapped form of the address shares the row.
  auto mapped = source_key_for({boost::asio::ip::make_address("::ffff:192.0.2.7"), 1});
  EXPECT_EQ(mapped, source);
  // The window is fixed at a minute from its first failure.
  auto later = admission->record_handshake_failure(ip("192.0.2.8"), false, t0);
  EXPECT_EQ(later.failures, 1u);
  // Exactly 60 seconds after the first failure the old window has ended, so the count restarts at
  // 1 instead of reaching 2.
  EXPECT_EQ(admission->record_handshake_failure(ip("192.0.2.8"), false, t0 + seconds(60)).failures, 1u);
  // Known peers are never counted.
  EXPECT_EQ(admission->record_handshake_failure(ip("192.0.2.9"), true, t0).kind, FailureOutcome::Kind::KnownPeer);
}

TEST(PeerAdmission, FailureErrorTexts) {
  log::Capture capture;
  auto admission = PeerAdmission::create();
  const auto source = ip("192.0.2.7");
  std::string last;
  for (int i = 0; i < 10; ++i) last = admission->block_failing_source(source, "192.0.2.7:5000", false, "why").message();
  EXPECT_EQ(last, "peer handshake from 192.0.2.7:5000 rejected: why (failure 10 of 10 allowed per 60s)");
  // The same source has just reached its limit, yet a known peer's failure is worded without a
  // count.
  EXPECT_EQ(admission->block_failing_source(source, "x", true, "why").message(),
            "peer handshake from x rejected: why (known peer, not rate limited)");
  int warns = 0;
  for (const auto& line : capture.lines())
    if (line.line.starts_with("blocking peer source after repeated failed handshakes")) {
      ++warns;
      EXPECT_NE(line.line.find("failures=10"), std::string::npos);
      EXPECT_NE(line.line.find("block_secs=300"), std::string::npos);
    }
  // Of the eleven calls only the tenth may warn: the nine before it stay below the limit, and the
  // last is for a known peer.
  EXPECT_EQ(warns, 1);
}

TEST(PeerAdmission, FullFailureTableEvictsTheWeakestOrStopsCounting) {
  auto admission = PeerAdmission::create();
  const auto t0 = Clock::now();
  for (int i = 0; i < static_cast<int>(kMaxFailureRows); ++i) {
    admission->record_handshake_failure(nth(i), false, t0 + std::chrono::milliseconds(i));
    // A second failure for each row but the first leaves nth(0) as the single weakest one, so the
    // choice of which row to evict is not a tie.
    if (i != 0) admission->record_handshake_failure(nth(i), false, t0 + std::chrono::milliseconds(i));
  }
  // nth(0) has the fewest failures: it goes for the newcomer.
  auto out = admission->record_handshake_failure(ip("198.51.100.1"), false, t0 + seconds(1));
  EXPECT_EQ(out.kind, FailureOutcome::Kind::Counted);
  EXPECT_EQ(admission->failure_rows(), kMaxFailureRows);
  // A count of 1 rather than 2 shows that the earlier row of nth(0) was really dropped.
  EXPECT_EQ(admission->record_handshake_failure(nth(0), false, t0 + seconds(1)).failures, 1u);

  auto blocked = PeerAdmission::create();
  for (int i = 0; i < static_cast<int>(kMaxFailureRows); ++i)
    for (std::uint32_t k = 0; k < kFailuresToBlock; ++k) blocked->record_handshake_failure(nth(i), false, t0);
  // With each row at the blocking limit none gives way, since evicting one would lift a block; the
  // newcomer's failure is reported as not counted.
  EXPECT_EQ(blocked->record_handshake_failure(ip("198.51.100.1"), false, t0).kind, FailureOutcome::Kind::LimiterFull);
}

TEST(PeerAdmission, RefusalsFoldIntoOneWarningAMinute) {
  auto admission = PeerAdmission::create();
  const auto t0 = Clock::now();
  // A value means a warning is due now and tells how many refusals were folded since the last one;
  // an empty result means stay quiet. The first refusal is therefore 0, not empty.
  EXPECT_EQ(admission->refusal_log_window(t0), 0u);
  for (int i = 1; i < 100; ++i) EXPECT_FALSE(admission->refusal_log_window(t0 + seconds(1)));
  // The 99 quiet calls of the loop are reported once the minute is over.
  EXPECT_EQ(admission->refusal_log_window(t0 + seconds(60)), 99u);
}

TEST(PeerAdmission, SourceMatchesAddress) {
  struct Case {
    SourceKey key;
    const char* address;
    bool matches;
  };
  const Case cases[] = {
      {ip("192.0.2.7"), "192.0.2.7:9180", true},
      {ip("192.0.2.7"), "192.0.2.7", true},
      {ip("192.0.2.7"), "192.0.2.8:9180", false},
      {ip("2001:db8::1"), "[2001:db8::1]:9180", true},
      {ip("2001:db8::1"), "[2001:db8::1]", true},
      {ip("2001:db8::1"), "2001:db8::1", true},
      {ip("192.0.2.7"), "[::ffff:192.0.2.7]:1", true},
      {ip("127.0.0.1"), "localhost:9180", false},
      {TunnelSource{"abc"}, "tunnel:abc", true},
      {TunnelSource{"abc"}, "tunnel:abcd", false},
      {TunnelSource{"abc"}, "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(source_matches_address(c.key, c.address), c.matches) << c.address;
}

TEST(UpgradeScanner, RefusesWhatNoUpgradeLooksLike) {
  // Builds the start of a WebSocket frame: 0x81 is a final text frame, and the second byte holds
  // the mask bit (0x80) and a length code, where 126 announces a 16-bit length and 127 a 64-bit
  // one.
  auto frame = [](std::uint8_t code, std::string extra) { return std::string{'\x81', static_cast<char>(code)} + extra; };
  const std::string head = "GET /peer HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string length64(8, '\0');
  auto put64 = [&](std::uint64_t v) {
    // Writes the length with its highest byte first, as the frame format requires: 262144 ends in
    // 04 00 00. All eight bytes are overwritten and a copy is returned, so reusing the buffer
    // between cases is harmless.
    for (int i = 7; i >= 0; --i, v >>= 8) length64[i] = static_cast<char>(v & 0xFF);
    return length64;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> reason;
  };
  // An empty reason means the bytes are accepted. The two 64-bit cases sit on either side of the
  // limit: 262144 passes and 262145 does not.
  const Case cases[] = {
      {"CR LF head", head, std::nullopt},
      {"starts with an empty line", "\r\nGET", "upgrade request starts with an empty line"},
      {"bare LF", "GET / HTTP/1.1\nHost", "upgrade request has a bare LF line ending"},
      {"64-bit length over the budget", head + frame(127, put64(262'145)),
       "frame declares more than the pre-auth budget"},
      {"64-bit length at the budget", head + frame(127, put64(262'144)), std::nullopt},
      {"masked 16-bit length", head + frame(0x80 | 126, std::string("\xff\xff", 2) + "mask"), std::nullopt},
  };
  for (const auto& c : cases) {
    UpgradeScanner whole;
    EXPECT_EQ(whole.parse_upgrade_request(c.bytes), c.reason) << c.name;
    // Byte by byte gives the same verdict.
    UpgradeScanner split;
    std::optional<std::string_view> got;
    // One scanner sees all the pieces, so it must carry its state across calls, even between a CR
    // and its LF. Feeding stops at the first reason, which is the verdict compared.
    for (char b : c.bytes)
      if (!got) got = split.parse_upgrade_request(std::string_view(&b, 1));
    EXPECT_EQ(got, c.reason) << c.name << " (split)";
  }
}

}  // namespace
}  // namespace wendro::cluster
