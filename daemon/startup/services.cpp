/*
 * Creates the objects that later start steps fill: the slot stays empty until the server state is
 * published into it, and the program facts until a background thread has learnt them. Both sit
 * behind locks, as other threads may read meanwhile. One stop token runs from the thread's handle
 * through the wait into the hashing, so dropping the handle cuts either short.
 */
#include "daemon/startup/services.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "daemon/core/logging.hpp"
#include "daemon/small_operations/cli_version.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/priority.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::daemon {

bool ServerStateSlot::publish(std::weak_ptr<ServerState> state) {
  std::lock_guard lock(mutex_);
  // Tests whether a handle was ever stored, not whether its state still lives, so a second publish
  // fails even after the first state is gone.
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<ServerState> ServerStateSlot::get() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->lock() : nullptr;
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path, std::stop_token stop) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  crypto::Sha256 hash;
  char buf[64 * 1024];
  // A short last read fails yet still delivers bytes: a 100000-byte file gives 65536, then 34464
  // that are hashed before the break.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    if (stop.stop_requested()) return std::nullopt;
    hash.update({reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(in.gcount())});
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return crypto::hex32(hash.finish());
}

DaemonServices create_daemon_services(std::vector<std::string> local_addresses, const std::filesystem::path& config_dir) {
  static const Log log("wendro_daemon");
  DaemonServices s;
  s.local_addresses = std::make_shared<LocalAddressList>();
  s.local_addresses->addresses = std::move(local_addresses);
  s.broadcasts = std::make_shared<ServerBroadcasts>();
  s.server_state_slot = std::make_shared<ServerStateSlot>();
  s.cluster_preferences = std::make_shared<SharedClusterPreferences>();
  if (auto prefs = config::load_cluster_preferences(config_dir))
    s.cluster_preferences->preferences = std::move(*prefs);
  else
    log.warn("failed to load cluster preferences - starting empty", {kv("error", prefs.error().to_string())});
  return s;
}

void learn_program_facts(ProgramFacts& facts, std::stop_token stop) {
  std::optional<std::string> hash, version;
  if (auto exe = platform::self_exe()) hash = file_sha256_hex(*exe, stop);
  // A stopped hash returns none just as an unreadable file does; leaving here keeps that from
  // overwriting the facts.
  if (stop.stop_requested()) return;
  version = small_operations::read_installed_cli_version();
  // Locked only now, so readers never wait for the hash or the client's answer.
  std::unique_lock lock(facts.mutex);
  facts.daemon_hash = std::move(hash);
  facts.cli_version = std::move(version);
}

std::jthread learn_program_facts_in_background(std::shared_ptr<ProgramFacts> facts, std::chrono::milliseconds after) {
  return std::jthread([facts = std::move(facts), after](std::stop_token stop) {
    platform::lower_current_thread_priority();
    if (after.count() > 0) {
      // Guards no shared data; the timed wait just needs a lock to hold.
      std::mutex mutex;
      std::condition_variable_any stopped;
      std::unique_lock lock(mutex);
      // Wakes early only for the stop: nothing else notifies.
      if (stopped.wait_for(lock, stop, after, [] { return false; }), stop.stop_requested()) return;
    }
    learn_program_facts(*facts, stop);
  });
}

}  // namespace wendro::daemon
