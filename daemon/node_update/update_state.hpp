#pragma once
// The process-wide state of updates on this node: the flag that keeps a second update out,
// the one staged update waiting for its commit (with the sequence that lets only its own
// discard timer act), the acknowledgement channel every client connection forwards, the
// newer release the background check found and when a user was last active.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/core/broadcast.hpp"
#include "protocol/server_message/node/admin.hpp"

namespace wendro::daemon::node_update {

// A verified daemon build written beside the running one, waiting for the swap.
struct StagedUpdate {
  std::filesystem::path current_exe;
  std::filesystem::path staged_path;
  std::string sha256;  // the signed record, checked again just before the swap
  std::uint64_t size = 0;
  std::string version;
  std::uint64_t seq = 0;
};

inline constexpr std::chrono::seconds kStagedUpdateLifetime{900};

class UpdateState {
 public:
  // Compare-and-swap from clear to set; false when an update already runs or waits.
  bool try_begin() {
    bool expected = false;
    return running_.compare_exchange_strong(expected, true);
  }
  void end() { running_.store(false); }
  bool in_progress() const { return running_.load(); }
  bool is_update_in_progress() const { return in_progress(); }

  // Replaces whatever the slot held; returns the stage's sequence.
  std::uint64_t record(StagedUpdate staged);
  std::optional<StagedUpdate> take();
  // Takes the stage only when it is still the one with `seq`.
  std::optional<StagedUpdate> take_if(std::uint64_t seq);

  Broadcast<server_message::DaemonUpdateAck> acks{"daemon_update_ack", 64};

  // The newest signed release the background check found; none: nothing newer is known.
  void set_pending_update(std::optional<std::string> version);
  std::optional<std::string> pending_update() const;

  struct ActivityStep {
    std::int64_t previous = 0;
    std::int64_t now = 0;
  };
  // Raises the user-activity clock (Unix seconds) to `now_secs`; never lowers it when the
  // system time steps back, so idle time cannot be faked by a clock change.
  ActivityStep note_user_active(std::int64_t now_secs);
  ActivityStep note_user_active();  // the system clock's whole seconds
  std::int64_t last_user_active() const { return last_user_active_.load(); }

 private:
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::optional<StagedUpdate> staged_;
  std::atomic<std::uint64_t> next_seq_{0};
  mutable std::mutex pending_mutex_;
  std::optional<std::string> pending_;
  std::atomic<std::int64_t> last_user_active_{0};
};

}  // namespace wendro::daemon::node_update
