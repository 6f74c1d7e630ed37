// The node-wide guards: replayed nonces, repeated actions, claimed approvals, one transcription.

#include "daemon/watch_api/auth_state.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/watch_api/reply.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {
namespace {

TEST(WatchGuards, NonceCache) {
  // These guards work on the shared state alone, so no watch key is given.
  auto state = new_watch_auth_state(std::nullopt);
  const std::int64_t t = 1'000'000;
  EXPECT_TRUE(check_watch_nonce(*state, "n1", t, t));
  EXPECT_FALSE(check_watch_nonce(*state, "n1", t, t + 30000));  // replayed 30 s later
  // Kept until max(ts, received) + 60001 ms, then accepted and stored anew.
  EXPECT_FALSE(check_watch_nonce(*state, "n1", t + 60000, t + 60000));
  EXPECT_TRUE(check_watch_nonce(*state, "n1", t + 60001, t + 60001));
  // The call above stored the nonce again, until t + 60001 + 60001, so it is a replay once more.
  EXPECT_FALSE(check_watch_nonce(*state, "n1", t + 60002, t + 60002));
}

TEST(WatchGuards, FullNonceCacheRefusesUntilEntriesExpire) {
  auto state = new_watch_auth_state(std::nullopt);
  const std::int64_t t = 1'000'000;
  // Fills the cache directly, with every entry expiring at t + 1000.
  for (std::size_t i = 0; i < kMaxNonces; ++i) state->nonce_cache.emplace(std::to_string(i), t + 1000);
  // A nonce never seen before is refused: dropping a live entry to make room would let that
  // entry's request be replayed.
  EXPECT_FALSE(check_watch_nonce(*state, "fresh", t, t));
  EXPECT_TRUE(check_watch_nonce(*state, "fresh", t + 1000, t + 1000));  // the full pass removed them
  // Only "fresh" is left.
  EXPECT_EQ(state->nonce_cache.size(), 1u);
}

TEST(WatchGuards, RecentPairs) {
  auto state = new_watch_auth_state(std::nullopt);
  const Uuid a = Uuid::v4(), b = Uuid::v4();
  EXPECT_TRUE(note_recent_pair(*state, a, b, 0));
  EXPECT_FALSE(note_recent_pair(*state, a, b, 299999));
  EXPECT_TRUE(note_recent_pair(*state, b, a, 1));  // the order of the ids counts
  forget_recent_pair(*state, a, b);
  // Time 10 is well within the window of the pair noted at 0, so this succeeds only because the
  // pair was forgotten.
  EXPECT_TRUE(note_recent_pair(*state, a, b, 10));
  // Noted at 10, the pair is free again at exactly 10 + kRecentPairMs; the end of the window is
  // not part of it.
  EXPECT_TRUE(note_recent_pair(*state, a, b, 10 + kRecentPairMs));
}

TEST(WatchGuards, ApprovalClaimsAreAllOrNothing) {
  auto state = new_watch_auth_state(std::nullopt);
  const Uuid agent = Uuid::v4(), other = Uuid::v4();
  EXPECT_TRUE(claim_approvals(*state, agent, {"r1", "r2"}, 0));
  // r2 is already held, so the whole claim fails, and r3 must not stay claimed from the attempt.
  EXPECT_FALSE(claim_approvals(*state, agent, {"r2", "r3"}, 1));
  // Claims are kept per agent, so another agent may hold the same request id.
  EXPECT_TRUE(claim_approvals(*state, other, {"r2"}, 1));
  EXPECT_EQ(state->approval_claims.count({agent, "r3"}), 0u);
  release_approvals(*state, agent, {"r1", "r2"});
  // r3 is named twice and must not collide with itself.
  EXPECT_TRUE(claim_approvals(*state, agent, {"r2", "r3", "r3"}, 2));
  // The claim made at 2 has run out at exactly 2 + kApprovalClaimMs, without a release.
  EXPECT_TRUE(claim_approvals(*state, agent, {"r2"}, 2 + kApprovalClaimMs));
}

TEST(WatchGuards, FullPairMemoryRefusesLikeADuplicate) {
  auto state = new_watch_auth_state(std::nullopt);
  // The stored number is the expiry time: at 50 all entries are live and block a new pair, at 100
  // all are gone.
  for (std::size_t i = 0; i < kMaxGuardEntries; ++i) state->recent_pairs.emplace(std::pair{Uuid::v4(), Uuid::v4()}, 100);
  EXPECT_FALSE(note_recent_pair(*state, Uuid::v4(), Uuid::v4(), 50));
  EXPECT_TRUE(note_recent_pair(*state, Uuid::v4(), Uuid::v4(), 100));  // every entry has expired
}

TEST(WatchGuards, OneTranscriptionAtATime) {
  auto state = new_watch_auth_state(std::nullopt);
  {
    auto first = take_transcription_permit(*state);
    ASSERT_TRUE(first);
    EXPECT_FALSE(take_transcription_permit(*state));
    // The permit moves to a new owner while the old, emptied object is still alive. The slot must
    // stay taken until the new owner is destroyed at the end of the block.
    auto moved = std::move(*first);
    EXPECT_FALSE(take_transcription_permit(*state));
  }
  EXPECT_TRUE(take_transcription_permit(*state));
}

TEST(WatchGuards, WatchKeyFile) {
  // A random name keeps parallel or repeated runs from sharing a key file.
  auto dir = std::filesystem::temp_directory_path() / ("wendro-watch-key-" + Uuid::v4().to_string());
  std::filesystem::create_directories(dir);
  // The folder is empty, so this load creates the key and writes it to watch.key.
  auto made = load_watch_auth(dir);
  ASSERT_TRUE(made->watch_key);
  EXPECT_EQ(std::filesystem::file_size(dir / "watch.key"), 44u);
  EXPECT_EQ(load_watch_auth(dir)->watch_key, made->watch_key);  // read back, never rewritten
  EXPECT_EQ(watch_token_key(*made, "ab"), watch::token_secret_for(*made->watch_key, "ab"));
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next load.
    std::ofstream(dir / "watch.key", std::ios::trunc) << "not a key\n";
  }
  auto off = load_watch_auth(dir);
  // A key file that can't be read leaves the state without a key, and no new key is made up; token
  // keys are then unavailable too.
  EXPECT_FALSE(off->watch_key);
  EXPECT_FALSE(watch_token_key(*off, "ab"));
  std::filesystem::remove_all(dir);
}

TEST(WatchReplies, BodiesAndSignatures) {
  auto reply = watch_json_reply(404, "not_found", "no such route");
  EXPECT_EQ(reply.body, R"({"error":"not_found","message":"no such route"})");
  EXPECT_EQ(reply.body.size(), 47u);
  EXPECT_EQ(watch_json_reply(400, "x", "").body, R"({"error":"x","message":""})");

  SigningContext context{.nonce = "n", .request_signature = "s"};
  context.token_key.fill(7);
  auto signed_reply = sign_watch_reply(reply, context);
  ASSERT_TRUE(signed_reply.signature);
  // 32 bytes are 256 bits, which take 43 characters of 6 bits in unpadded base64.
  EXPECT_EQ(signed_reply.signature->size(), 43u);
  // Each lambda has its own type; the unary plus turns them into plain function pointers, so that
  // one list can hold them. Each changes a single input: the status, the body, the nonce or the
  // request's signature.
  for (auto change : {+[](WatchReply& r, SigningContext&) { r.status = 405; },
                      +[](WatchReply& r, SigningContext&) { r.body += " "; },
                      +[](WatchReply&, SigningContext& c) { c.nonce = "m"; },
                      +[](WatchReply&, SigningContext& c) { c.request_signature = "t"; }}) {
    // Fresh copies on each pass, so a signature differs because of one change and not several
    // added up.
    WatchReply r = reply;
    SigningContext c = context;
    change(r, c);
    EXPECT_NE(sign_watch_reply(r, c).signature, signed_reply.signature);
  }
  // The reply passed in already carries a signature; without a context it must not be passed on.
  EXPECT_FALSE(sign_watch_reply(signed_reply, std::nullopt).signature);  // an earlier one is dropped

  server::Request request;
  signed_reply.retry_after = 5;
  auto response = watch_reply_response(request, signed_reply);
  EXPECT_EQ(response.fields.get("retry-after"), "5");
  // The signature travels in a header, leaving the body as it was signed.
  EXPECT_EQ(response.fields.get("x-wendro-watch-resp-sig"), *signed_reply.signature);
  EXPECT_EQ(response.fields.get("cache-control"), "no-store");
}

}  // namespace
}  // namespace wendro::daemon::watch_api
