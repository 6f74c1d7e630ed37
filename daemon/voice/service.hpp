#pragma once
// The daemon's one voice state: the node's voice folder (settings, key, assets, downloads),
// the catalogue it installs from, the install queue and its progress, and whether a voice
// worker runs. Every voice request of every connection shares it.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/voice/voice_records.hpp"
#include "daemon/voice/endpoint.hpp"
#include "daemon/voice/worker_client.hpp"
#include "util/http/http_client.hpp"
#include "voice/install/catalogue.hpp"

namespace wendro::daemon::voice {

using wendro::voice::Catalogue;

struct VoiceInstallState {
  std::deque<std::string> queue;                  // asset ids waiting behind the one under way
  std::optional<VoiceInstallProgress> progress;   // the install under way
  std::optional<std::string> last_error;
  bool installer_running = false;
};

class VoiceService {
 public:
  // `catalogue` must outlive the service (the built-in one does; tests pass their own).
  explicit VoiceService(std::filesystem::path voice_dir, Catalogue catalogue = wendro::voice::voice_catalogue())
      : dir_(std::move(voice_dir)), catalogue_(catalogue) {
    stop_worker = [this] { stop_voice_worker(*this); };
  }
  // A download under way is abandoned (within a second) rather than waited for.
  ~VoiceService() {
    closing = true;
    if (installer.joinable()) installer.join();
  }
  VoiceService(const VoiceService&) = delete;
  VoiceService& operator=(const VoiceService&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  Catalogue catalogue() const { return catalogue_; }

  // Held only for short copies and updates, never across a wait.
  mutable std::mutex install_mutex;
  VoiceInstallState install;

  // Set when a worker is started, cleared by every stop.
  std::atomic<bool> engine_running{false};
  // Stops the running voice worker and waits for it to end (tests count the calls).
  std::function<void()> stop_worker;

  // The client downloads go through (tests trust their own root here).
  http::HttpClientConfig download_client;
  // The client speech endpoint requests go through.
  http::HttpClientConfig endpoint_client = build_speech_client();

  // The audio of endpoint listens without detection, gathered until their last chunk. Held
  // only to drop, append and take, never across a request.
  struct ListenBuffer {
    std::vector<std::uint8_t> pcm;
    std::chrono::steady_clock::time_point last_chunk;
  };
  std::mutex listen_mutex;
  std::unordered_map<Uuid, ListenBuffer> listen_buffers;
  // The installer's thread: one at a time, started by a queued install when none runs.
  std::thread installer;
  std::atomic<bool> closing{false};  // set when the service goes: downloads stop

 private:
  std::filesystem::path dir_;
  Catalogue catalogue_;

 public:
  // Last, so it goes first: its idle watcher may still stop the worker through the rest.
  WorkerSlot worker;
};

}  // namespace wendro::daemon::voice
