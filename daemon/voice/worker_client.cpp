/*
 * Runs the local speech worker as a child process and talks to it in lines over pipes. A call
 * registers a pending entry under a fresh id, writes its request and sleeps; a detached reader
 * thread matches each reply to its entry and wakes the caller. When the output ends, that reader
 * marks the client dead and fails whatever still waits. The service's slot holds the current
 * client: ensure_voice_worker replaces a dead one, and a watcher thread stops an idle one.
 */
#include "daemon/voice/worker_client.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/voice/service.hpp"
#include "daemon/voice/settings.hpp"
#include "util/log/log.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"
#include "voice/worker/protocol.hpp"

namespace wendro::daemon::voice {
namespace fs = std::filesystem;
using log::kv;
using log::Log;

namespace {

// Never destroyed: the detached reader threads may still log while the process exits.
const Log& client_log() {
  static const Log* log = new Log("wendro_daemon::voice::worker_client");
  return *log;
}

// Reads LF-ended lines from a pipe; the last line may lack its LF.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // None at the end of the stream or on a read failure.
  std::optional<std::string> next() {
    for (;;) {
      // The search resumes at `scanned_`, so a long line arriving in pieces is not searched from
      // its start each time. With "ab" held and "c\nd" read next, it looks from index 2, returns
      // "abc" and keeps "d".
      if (auto lf = buffer_.find('\n', scanned_); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes: if 4 of 10 go, the loop comes back with the other 6.
    const ssize_t n = platform::write_no_sigpipe(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<WorkerClient>> WorkerClient::start_voice_worker(const fs::path& voice_dir, std::uint32_t threads,
                                                          const fs::path& program) {
  fs::path exe = program;
  if (exe.empty()) {
    auto self = platform::self_exe();
    if (!self) return std::unexpected(std::move(self.error()).context("cannot resolve the daemon executable"));
    exe = *self;
  }
  platform::ProcessOptions options{.program = exe,
                                   .args = {"voice-worker", "--dir", voice_dir.string(), "--threads", std::to_string(threads)},
                                   .in = platform::Stdio::pipe(),
                                   .out = platform::Stdio::pipe(),
                                   .err = platform::Stdio::pipe()};
  auto child = platform::spawn(options);
  if (!child) return std::unexpected(std::move(child.error()).context("failed to start the voice engine"));
  if (!child->in()) return fail("voice worker stdin");
  if (!child->out()) return fail("voice worker stdout");
  if (!child->err()) return fail("voice worker stderr");
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<WorkerClient> client(new WorkerClient());
  client->stdin_ = std::move(child->in());
  // The pipe ends and the pid are taken before the child handle itself moves into the client.
  platform::UniqueFd out = std::move(child->out());
  platform::UniqueFd err = std::move(child->err());
  client->pid_ = child->pid();
  client->child_ = std::move(*child);
  client->last_used_ = std::chrono::steady_clock::now();
  client_log().info("voice engine started", {kv("pid", client->pid_)});
  std::thread(read_replies, std::weak_ptr<WorkerClient>(client), std::move(out)).detach();
  // Drained even though it is only logged: once a stderr pipe nobody reads fills up, the worker
  // would block on it.
  std::thread(read_stderr, std::move(err)).detach();
  return client;
}

WorkerClient::~WorkerClient() {
  stdin_.reset();
  // The child is killed with its group as its handle goes.
}

void WorkerClient::touch() {
  std::lock_guard lock(last_used_mutex_);
  last_used_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration WorkerClient::idle_for() const {
  std::lock_guard lock(last_used_mutex_);
  return std::chrono::steady_clock::now() - last_used_;
}

Result<WorkerResult> WorkerClient::voice_worker_call(WorkerOp op, std::chrono::milliseconds timeout) {
  if (!alive_) return fail("the voice engine stopped");
  touch();
  const std::uint64_t id = next_id_.fetch_add(1);
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(pending_mutex_);
    // Registered before the request is written, since the reply may reach the reader thread before
    // write_all returns.
    pending_[id] = pending;
  }
  const std::string line = wendro::voice::request_line({id, std::move(op)});
  Result<void> written;
  {
    // One writer at a time, so the bytes of two requests cannot mix within a line.
    std::lock_guard lock(stdin_mutex_);
    written = stdin_ ? write_all(stdin_.get(), line) : fail("the pipe is closed");
  }
  if (!written) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    return std::unexpected(std::move(written.error()).context("the voice engine is not accepting requests"));
  }
  std::unique_lock wait(pending->mutex);
  // The condition is tested under the entry's mutex, which deliver and output_ended hold when they
  // set it, so a reply landing before the wait begins is not missed.
  const bool answered = pending->cv.wait_for(wait, timeout, [&] { return pending->result || pending->closed; });
  wait.unlock();
  // Touched again so that idle time counts from the end of the call, not from its start.
  touch();
  if (!answered) {
    std::lock_guard lock(pending_mutex_);
    // Forgetting the id makes deliver drop a late reply. If deliver has already taken the entry,
    // its shared pointer keeps it valid.
    pending_.erase(id);
    return failf("the voice engine did not answer within {}s",
                 std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  }
  std::lock_guard lock(pending->mutex);
  if (!pending->result) return fail("the voice engine exited while handling the request");
  return std::move(*pending->result);
}

void WorkerClient::deliver(std::uint64_t id, WorkerResult result) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // timed out, failed to write, or never asked
    pending = std::move(it->second);
    pending_.erase(it);
  }
  std::lock_guard lock(pending->mutex);
  pending->result = std::move(result);
  pending->cv.notify_all();
}

void WorkerClient::output_ended() {
  alive_ = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> waiting;
  {
    std::lock_guard lock(pending_mutex_);
    // The entries are taken in one step and then woken without the map's lock held.
    waiting.swap(pending_);
  }
  for (auto& [id, pending] : waiting) {
    std::lock_guard lock(pending->mutex);
    pending->closed = true;
    pending->cv.notify_all();
  }
}

void WorkerClient::read_replies(std::weak_ptr<WorkerClient> weak, platform::UniqueFd out) {
  LineReader lines(out.get());
  while (auto line = lines.next()) {
    // The strong reference lasts for one line only, so while the thread blocks in next() it does
    // not keep the client alive.
    auto client = weak.lock();
    if (!client) break;
    if (!text::is_valid_utf8(*line)) break;  // output that is not UTF-8 is a failed read
    auto reply = wendro::voice::read_reply_line(*line);
    if (!reply) {
      client_log().debug("voice worker printed a non-reply line");
      continue;
    }
    client->deliver(reply->id, std::move(reply->result));
  }
  // Reached after output that is not UTF-8 as well as at the end of the stream, so either one
  // marks the client dead and lets a later ensure_voice_worker start another.
  if (auto client = weak.lock()) client->output_ended();
  client_log().info("voice engine exited");
}

void WorkerClient::read_stderr(platform::UniqueFd err) {
  LineReader lines(err.get());
  while (auto line = lines.next()) client_log().debug("voice engine stderr", {kv("line", *line)});
}

void WorkerClient::stop() {
  // Cleared before the kill, so new calls are refused without waiting for the process to end.
  alive_ = false;
  std::lock_guard lock(child_mutex_);
  if (auto killed = child_.kill(); !killed)
    client_log().debug("voice worker was already gone", {kv("error", killed.error().to_string())});
}

Result<std::shared_ptr<WorkerClient>> ensure_voice_worker(VoiceService& service) {
  WorkerSlot& slot = service.worker;
  std::lock_guard lock(slot.mutex);
  if (slot.client && slot.client->is_alive()) return slot.client;
  const auto* runtime = wendro::voice::find_voice_asset(service.catalogue(), "runtime");
  if (!runtime) return fail("voice has no local engine for this node's platform");
  if (!wendro::voice::voice_asset_installed(service.dir(), *runtime)) return fail("the speech engine is not installed on this node");
  auto config = load_voice_config(service);
  if (!config) return std::unexpected(std::move(config.error()));
  auto started = WorkerClient::start_voice_worker(service.dir(), config->threads, slot.program);
  if (!started) return std::unexpected(std::move(started.error()));
  slot.client = *started;
  service.engine_running = true;
  // The service is captured by reference, which holds because the slot's destructor joins the
  // watcher before the service is gone.
  slot.watch_idle([&service] { stop_voice_worker(service); });
  return slot.client;
}

void stop_voice_worker(VoiceService& service) {
  std::shared_ptr<WorkerClient> client;
  {
    std::lock_guard lock(service.worker.mutex);
    // The client is taken out under the lock but stopped after it, so the wait for the process
    // does not hold up others who need the slot. The mutex is not recursive: callers must not hold
    // it.
    client = std::exchange(service.worker.client, nullptr);
  }
  if (client) client->stop();
  service.engine_running = false;
}

WorkerSlot::~WorkerSlot() {
  {
    std::lock_guard lock(watch_mutex_);
    // Set under the mutex the watcher waits with, so the wake-up cannot slip between the watcher's
    // test and its sleep.
    watch_closing_ = true;
    watch_cv_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  // The watcher has ended by now, so it can no longer change `client` from its own thread.
  if (client) client->stop();
}

void WorkerSlot::watch_idle(std::function<void()> stop) {
  std::lock_guard lock(watch_mutex_);
  if (watcher_.joinable()) return;
  // The tick is copied as the thread starts; changing idle_tick later has no effect on it.
  watcher_ = std::thread([this, stop = std::move(stop), tick = idle_tick] {
    std::unique_lock wait(watch_mutex_);
    while (!watch_closing_) {
      // Let go before the slot's mutex is taken: ensure_voice_worker holds that one while
      // watch_idle takes this one, and the opposite order here could deadlock.
      wait.unlock();
      bool stop_now = false;
      {
        std::lock_guard slot_lock(mutex);
        stop_now = client && (!client->is_alive() || client->idle_for() >= kWorkerIdleStop);
      }
      // The slot's lock has ended by here, as it must: `stop` leads to stop_voice_worker, which
      // takes it again.
      if (stop_now) {
        Log("wendro_daemon::voice").info("voice engine idle, stopping it");
        stop();
      }
      wait.lock();
      // At the default 30-second tick, a worker last used at 0 s is stopped by the first look at
      // or after 600 s, so by about 630 s. Closing cuts the wait short.
      watch_cv_.wait_for(wait, tick, [&] { return watch_closing_; });
    }
  });
}

}  // namespace wendro::daemon::voice
