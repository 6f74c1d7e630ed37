#pragma once
// The daemon's side of its voice worker: at most one worker process, started on first use with
// the node's thread count, its requests matched to replies by id, each bounded by the caller's
// time-out. When the worker goes away every waiting call fails at once; the next request
// starts a new worker. A worker unused for ten minutes is stopped.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "protocol/voice/worker_lines.hpp"
#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::voice {

using wendro::voice::WorkerOp;
using wendro::voice::WorkerResult;

inline constexpr std::chrono::seconds kListenCallTimeout{90};
inline constexpr std::chrono::seconds kSpeakCallTimeout{120};
inline constexpr std::chrono::seconds kWorkerIdleStop{600};

class WorkerClient {
 public:
  // Starts `program voice-worker --dir <dir> --threads <n>`; `program` empty: this executable.
  static Result<std::shared_ptr<WorkerClient>> start_voice_worker(const std::filesystem::path& voice_dir, std::uint32_t threads,
                                                     const std::filesystem::path& program = {});
  ~WorkerClient();
  WorkerClient(const WorkerClient&) = delete;
  WorkerClient& operator=(const WorkerClient&) = delete;

  // One request and its reply (an error result included): "the voice engine stopped",
  // "the voice engine is not accepting requests", "the voice engine exited while handling the
  // request", "the voice engine did not answer within {}s".
  Result<WorkerResult> voice_worker_call(WorkerOp op, std::chrono::milliseconds timeout);
  bool is_alive() const { return alive_.load(); }
  std::chrono::steady_clock::duration idle_for() const;
  pid_t pid() const { return pid_; }
  // Kills the process and waits for it; calls still waiting fail once its output ends.
  void stop();

 private:
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<WorkerResult> result;
    bool closed = false;
  };
  WorkerClient() = default;
  void touch();
  void deliver(std::uint64_t id, WorkerResult result);
  void output_ended();
  static void read_replies(std::weak_ptr<WorkerClient> client, platform::UniqueFd out);
  static void read_stderr(platform::UniqueFd err);

  std::mutex stdin_mutex_;
  platform::UniqueFd stdin_;
  std::mutex pending_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex last_used_mutex_;
  std::chrono::steady_clock::time_point last_used_;
  std::mutex child_mutex_;
  platform::Child child_;
  pid_t pid_ = 0;
  std::atomic<bool> alive_{true};
};

class VoiceService;

// The running worker, or a new one once the runtime is installed: "voice has no local engine
// for this node's platform", "the speech engine is not installed on this node", the settings'
// load error, or the start's error.
Result<std::shared_ptr<WorkerClient>> ensure_voice_worker(VoiceService& service);
// Stops the worker (none running: only the flag is cleared). Never fails.
void stop_voice_worker(VoiceService& service);

// What a caller expecting `heard` or `spoken` makes of another result.
template <class Wanted>
Result<Wanted> expect_worker_result(Result<WorkerResult> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if (auto* wanted = std::get_if<Wanted>(&result->v)) return std::move(*wanted);
  if (auto* error = std::get_if<WorkerResult::Error>(&result->v)) return fail(std::move(error->message));
  return fail("the voice engine sent an unexpected reply");
}

// The one worker of a voice service, and the watcher that stops it when idle.
class WorkerSlot {
 public:
  ~WorkerSlot();
  std::mutex mutex;  // held across a start, so concurrent first requests start one worker
  std::shared_ptr<WorkerClient> client;
  std::filesystem::path program;  // the worker's executable; empty: this one
  std::chrono::milliseconds idle_tick{std::chrono::seconds(30)};  // how often the watcher looks
  // Starts the idle watcher once; it calls `stop` for a dead worker or one idle ten minutes.
  void watch_idle(std::function<void()> stop);

 private:
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool watch_closing_ = false;
  std::thread watcher_;
};

}  // namespace wendro::daemon::voice
