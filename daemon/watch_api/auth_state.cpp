/*
 * Keeps the watch API's key and its short-lived guards against repeats. The three timed guards
 * share one scheme: a map from an identifier to its expiry, under its own mutex, where an
 * unexpired entry refuses the request and so does a map still full after a sweep. Their times come
 * in as arguments, so expiry follows the caller's clock. Transcription is guarded by a single flag
 * instead.
 */
#include "daemon/watch_api/auth_state.hpp"

#include <algorithm>
#include <chrono>

#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {
namespace {

const log::Log kAuthLog("wendro_daemon::server::watch_auth");

// Removes the entries whose expiry is at or before `now`; true when the map has room after.
template <class Map>
bool make_room(Map& map, std::int64_t now, std::size_t bound) {
  // Sweeping waits until the map is full, so expired entries can linger; callers must compare the
  // stored expiry and not just test for presence.
  if (map.size() < bound) return true;
  std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
  return map.size() < bound;
}

}  // namespace

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

std::shared_ptr<WatchAuthState> new_watch_auth_state(std::optional<crypto::Key32> watch_key) {
  auto state = std::make_shared<WatchAuthState>();
  state->built_ms = now_unix_ms();
  state->watch_key = watch_key;
  return state;
}

std::shared_ptr<WatchAuthState> load_watch_auth(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "watch.key";
  auto key = watch::load_or_create_watch_key(path);
  if (!key) {
    kAuthLog.error(
        "watch key unreadable, the watch API is off; move the file away and restart to make a new key (this revokes "
        "every watch token)",
        {log::kv("path", path.string()), log::kv("error", key.error().to_string())});
    // The daemon goes on without a key, and watch_token_key then gives none for every token.
    return new_watch_auth_state(std::nullopt);
  }
  return new_watch_auth_state(*key);
}

std::optional<crypto::Key32> watch_token_key(const WatchAuthState& state, std::string_view token_id) {
  if (!state.watch_key) return std::nullopt;
  return watch::token_secret_for(*state.watch_key, token_id);
}

bool check_watch_nonce(WatchAuthState& state, std::string_view nonce, std::int64_t timestamp_ms,
                       std::int64_t received_ms) {
  std::lock_guard lock(state.nonce_mutex);
  auto& cache = state.nonce_cache;
  auto found = cache.find(nonce);
  if (found != cache.end() && found->second > received_ms) return false;
  // A full cache refuses the request instead of dropping live entries, since a forgotten nonce
  // could be used again.
  if (!make_room(cache, received_ms, kMaxNonces)) {
    kAuthLog.warn("watch api: nonce cache full, refusing requests");
    return false;
  }
  // Counted from the later of the two times: a timestamp of 1,000,000 received at 990,000 is kept
  // until 1,060,001, so a repeat received at 1,060,000 is refused and one at 1,060,001 no longer
  // is.
  cache.insert_or_assign(std::string(nonce), std::max(timestamp_ms, received_ms) + 60001);
  return true;
}

bool note_recent_pair(WatchAuthState& state, const Uuid& first, const Uuid& second, std::int64_t now_ms) {
  std::lock_guard lock(state.pairs_mutex);
  auto key = std::pair{first, second};
  auto found = state.recent_pairs.find(key);
  // A refused repeat leaves the expiry alone, so trying again does not lengthen the block.
  if (found != state.recent_pairs.end() && found->second > now_ms) return false;
  if (!make_room(state.recent_pairs, now_ms, kMaxGuardEntries)) return false;
  state.recent_pairs.insert_or_assign(key, now_ms + kRecentPairMs);
  return true;
}

void forget_recent_pair(WatchAuthState& state, const Uuid& first, const Uuid& second) {
  std::lock_guard lock(state.pairs_mutex);
  state.recent_pairs.erase({first, second});
}

bool claim_approvals(WatchAuthState& state, const Uuid& agent_id, const std::vector<std::string>& request_ids,
                     std::int64_t now_ms) {
  std::lock_guard lock(state.claims_mutex);
  auto& claims = state.approval_claims;
  // Every id is checked before the first is claimed, so a single live claim refuses the batch and
  // leaves nothing half claimed.
  for (const auto& id : request_ids) {
    auto found = claims.find({agent_id, id});
    if (found != claims.end() && found->second > now_ms) return false;
  }
  if (!make_room(claims, now_ms, kMaxGuardEntries)) return false;
  for (const auto& id : request_ids) claims.insert_or_assign({agent_id, id}, now_ms + kApprovalClaimMs);
  return true;
}

void release_approvals(WatchAuthState& state, const Uuid& agent_id, const std::vector<std::string>& request_ids) {
  std::lock_guard lock(state.claims_mutex);
  // Erasing an id that has no claim does nothing, so a list may be released twice.
  for (const auto& id : request_ids) state.approval_claims.erase({agent_id, id});
}

std::optional<TranscriptionPermit> take_transcription_permit(WatchAuthState& state) {
  bool expected = false;
  // Test and set are one atomic step, so of two callers arriving together only one gets the permit
  // and the other gets none, without waiting.
  if (!state.transcription_held->compare_exchange_strong(expected, true)) return std::nullopt;
  return TranscriptionPermit(state.transcription_held);
}

}  // namespace wendro::daemon::watch_api
