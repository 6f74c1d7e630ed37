#pragma once
// The process-wide state of updates on this node: the flag that keeps a second update out,
// the one staged update waiting for its commit (with the sequence that lets only its own
// discard timer act) and the acknowledgement channel every client connection forwards.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/core/broadcast.hpp"
#include "protocol/server_message/node_admin.hpp"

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

  // Replaces whatever the slot held; returns the stage's sequence.
  std::uint64_t record(StagedUpdate staged);
  std::optional<StagedUpdate> take();
  // Takes the stage only when it is still the one with `seq`.
  std::optional<StagedUpdate> take_if(std::uint64_t seq);

  Broadcast<server_message::DaemonUpdateAck> acks{"daemon_update_ack", 64};

 private:
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::optional<StagedUpdate> staged_;
  std::atomic<std::uint64_t> next_seq_{0};
};

}  // namespace wendro::daemon::node_update
