#pragma once
// The node-wide state of the watch API: its own failure limiter, the watch key, the nonces seen
// recently, and the three guards that let a companion's repeated or concurrent actions happen
// once (recent id pairs, approval claims, the single transcription permit). Built once at
// start-up and shared by every watch request.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/auth/rate_limits.hpp"
#include "util/crypto/bytes.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::watch_api {

inline constexpr std::size_t kMaxNonces = 100000;
inline constexpr std::size_t kMaxGuardEntries = 10000;
inline constexpr std::int64_t kRecentPairMs = 300000;
inline constexpr std::int64_t kApprovalClaimMs = 600000;

// Held by the one transcription that runs; gives the permit back when dropped.
class TranscriptionPermit {
 public:
  explicit TranscriptionPermit(std::shared_ptr<std::atomic<bool>> held) : held_(std::move(held)) {}
  TranscriptionPermit(TranscriptionPermit&&) = default;
  TranscriptionPermit& operator=(TranscriptionPermit&&) = default;
  ~TranscriptionPermit() {
    if (held_) held_->store(false);
  }

 private:
  std::shared_ptr<std::atomic<bool>> held_;
};

struct WatchAuthState {
  AuthRateLimiter rate_limiter{10, std::chrono::seconds(60), std::chrono::seconds(300)};
  std::int64_t built_ms = 0;
  std::mutex nonce_mutex;
  std::map<std::string, std::int64_t, std::less<>> nonce_cache;  // nonce -> expiry (ms)
  std::mutex claims_mutex;
  std::map<std::pair<Uuid, std::string>, std::int64_t> approval_claims;
  std::mutex pairs_mutex;
  std::map<std::pair<Uuid, Uuid>, std::int64_t> recent_pairs;
  std::shared_ptr<std::atomic<bool>> transcription_held = std::make_shared<std::atomic<bool>>(false);
  std::optional<crypto::Key32> watch_key;  // none: the watch API is off
};

std::int64_t now_unix_ms();

// A fresh state built now, with the key (none: the API is off).
std::shared_ptr<WatchAuthState> new_watch_auth_state(std::optional<crypto::Key32> watch_key);
// Reads or creates <data_dir>/watch.key; a key that cannot be read or made turns the API off
// with one ERROR line, never fails the start.
std::shared_ptr<WatchAuthState> load_watch_auth(const std::filesystem::path& data_dir);

// The key a token signs with, derived from the watch key and its id; none without a key.
std::optional<crypto::Key32> watch_token_key(const WatchAuthState& state, std::string_view token_id);

// True when the nonce was not seen within its window (it is remembered now); false for a
// replay, or when the cache is full of live entries (WARN).
bool check_watch_nonce(WatchAuthState& state, std::string_view nonce, std::int64_t timestamp_ms,
                       std::int64_t received_ms);

// True when the pair was not live and is remembered for five minutes now.
bool note_recent_pair(WatchAuthState& state, const Uuid& first, const Uuid& second, std::int64_t now_ms);
void forget_recent_pair(WatchAuthState& state, const Uuid& first, const Uuid& second);

// All or nothing: true when no id was claimed for the agent and all are claimed now.
bool claim_approvals(WatchAuthState& state, const Uuid& agent_id, const std::vector<std::string>& request_ids,
                     std::int64_t now_ms);
void release_approvals(WatchAuthState& state, const Uuid& agent_id, const std::vector<std::string>& request_ids);

// Tried once, never waited for: none while another transcription holds it.
std::optional<TranscriptionPermit> take_transcription_permit(WatchAuthState& state);

}  // namespace wendro::daemon::watch_api
