#include "daemon/session/agent_program/server_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/session/output_pacing.hpp"
#include "daemon/session/session_events.hpp"
#include "util/clock.hpp"
#include "util/json/writer.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/platform/workload_containment.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

// ---- WakePipe

WakePipe::WakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = platform::UniqueFd(fds[0]);
    write_ = platform::UniqueFd(fds[1]);
  }
}

void WakePipe::wake() {
  if (!write_.valid()) return;
  char byte = 1;
  (void)!::write(write_.get(), &byte, 1);
}

void WakePipe::drain() {
  char buf[64];
  while (read_.valid() && ::read(read_.get(), buf, sizeof buf) > 0) {
  }
}

// ---- TurnChannel

Result<void> TurnChannel::offer(std::string prompt) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return failf("{} stopped before receiving input", name_);
    if (taken_ || prompt_) return failf("{} is no longer accepting input", name_);
    prompt_ = std::move(prompt);
  }
  changed_.notify_all();
  return {};
}

std::optional<std::string> TurnChannel::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return prompt_.has_value() || closed_; });
  if (!prompt_) return std::nullopt;
  taken_ = true;
  return std::exchange(prompt_, std::nullopt);
}

void TurnChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  wake_.wake();
}

bool TurnChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TurnChannel::interrupt() {
  {
    std::lock_guard lock(mutex_);
    ++interrupts_;
  }
  wake_.wake();
}

int TurnChannel::take_interrupts() {
  std::lock_guard lock(mutex_);
  wake_.drain();
  if (closed_) wake_.wake();  // the closing stays visible
  return std::exchange(interrupts_, 0);
}

// ---- TurnDone

void TurnDone::finish(bool ok) {
  {
    std::lock_guard lock(mutex);
    if (outcome) return;
    outcome = ok;
  }
  changed.notify_all();
  wake.wake();
}

// ---- ServerBackend

void ServerBackend::close() {
  channel_->close();
  stop_->wake();
}

Result<void> ServerBackend::interrupt() {
  if (exited_->load() || channel_->closed()) return fail("agent process is not running");
  channel_->interrupt();
  return {};
}

// ---- The child

Result<ServerChild> spawn_server_child(const ServerSpawn& spawn) {
  const Log log(spawn.log_target);
  std::string folder = spawn.working_dir;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    folder = std::filesystem::temp_directory_path(ec).string();
    if (folder.empty()) folder = "/tmp";
    log.warn("working_dir does not exist on this host, falling back to temp dir",
             {kv("working_dir", spawn.working_dir), kv("fallback", folder)});
  }
  std::string program = spawn.program;
  std::vector<std::string> args = spawn.args;
  if (spawn.run_as_user) {
    auto wrapped = build_run_as_helper_command(*spawn.run_as_user, program, args, folder);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    program = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  auto spawn_error = [&](Error cause) { return std::unexpected(std::move(cause).context(spawn.spawn_error)); };
  auto resolved = platform::resolve_program(program);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  // The daemon's own token never reaches an agent: the session's credential is its only one.
  platform::Environment env = platform::Environment::inherited();
  env.unset = spawn.unset_env;
  env.unset.insert(env.unset.end(), {"WENDRO_TOKEN", "ZAPH_TOKEN"});
  for (auto& [name, value] : build_agent_env(spawn.env)) env.add(name, value);
  for (const auto& [name, value] : spawn.extra_env) env.add(name, value);
  log.info(spawn.log_message, {kv("program", resolved->string()), kv("working_dir", folder),
                               kv("run_as_user", spawn.run_as_user.value_or(""))});
  auto child = platform::spawn({.program = *resolved,
                                .args = args,
                                .working_dir = folder,
                                .env = std::move(env),
                                .in = spawn.pipe_stdin ? platform::Stdio::pipe() : platform::Stdio::null(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::pipe()});
  if (!child) return spawn_error(std::move(child.error()));
  platform::contain_workload(child->pid(), "sdk-" + spawn.workload, "sdk");
  ServerChild out;
  out.in = std::move(child->in());
  out.out = std::move(child->out());
  out.err = std::move(child->err());
  out.child = std::move(*child);
  return out;
}

void forward_server_stderr(platform::UniqueFd err, SessionOutput output) {
  std::thread([fd = std::move(err), output = std::move(output)]() mutable {
    FdLineReader reader(fd.get());
    for (;;) {
      auto next = reader.next();
      if (next.status != FdLineReader::Status::line) break;
      publish_output_chunk_paced(output, stderr_record(next.line, false));
    }
  }).detach();
}

constexpr auto kServerDrainLimit = std::chrono::seconds(2);

void watch_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                       std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion) {
  std::thread([child = std::move(child), stop = std::move(stop), done = std::move(done), exited = std::move(exited),
               completion = std::move(completion)]() mutable {
    enum class Cause { ended, stopped, finished } cause = Cause::ended;
    for (;;) {
      struct pollfd fds[3] = {{child.pidfd(), POLLIN, 0}, {stop->read_fd(), POLLIN, 0}, {done->wake.read_fd(), POLLIN, 0}};
      int n = ::poll(fds, 3, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (fds[2].revents) {
        cause = Cause::finished;
        break;
      }
      if (fds[1].revents) {
        cause = Cause::stopped;
        break;
      }
      if (fds[0].revents) break;
    }
    ExitReport code;
    if (cause == Cause::ended) {
      if (auto status = child.wait()) code = exit_code_of(status->code, status->signal);
      // The turn's last lines (its failure, when the child left mid-turn) come before the end
      // of the turn; a descendant holding the pipes open is waited for only so long.
      std::unique_lock lock(done->mutex);
      done->changed.wait_for(lock, kServerDrainLimit, [&] { return done->outcome.has_value(); });
    } else {
      auto status = child.kill();
      if (cause == Cause::stopped) {
        if (status) code = exit_code_of(status->code, status->signal);
      } else {
        std::lock_guard lock(done->mutex);
        code = done->outcome.value_or(false) ? 0 : 1;
      }
    }
    exited->store(true);
    completion.set_value(code);
  }).detach();
}

std::string server_workload_id(const std::map<std::string, std::string>& env, std::string_view prefix,
                               std::atomic<std::uint64_t>& counter) {
  if (auto id = session_env_value(env, "WORKLOAD_ID")) return *id;
  if (auto id = session_env_value(env, "SESSION_ID")) return *id;
  return fmt::format("{}{}-{}", prefix, ::getpid(), counter.fetch_add(1) + 1);
}

// ---- FdLineReader

FdLineReader::Next FdLineReader::next(int wake_fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) deadline = deadline_;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (text::first_invalid_utf8(line) != std::string_view::npos) return {Status::error, "stream did not contain valid UTF-8"};
      return {Status::line, std::move(line)};
    }
    if (buffer_.size() > kMaxAgentLine) return {Status::error, fmt::format("an output line longer than {} bytes", kMaxAgentLine)};
    if (eof_) {
      // What stands after the last line feed is a line of its own.
      if (buffer_.empty()) return {Status::end, {}};
      std::string line = std::exchange(buffer_, {});
      if (text::first_invalid_utf8(line) != std::string_view::npos) return {Status::error, "stream did not contain valid UTF-8"};
      return {Status::line, std::move(line)};
    }
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - wendro::Clock::real().now_steady()).count();
      if (left <= 0) return {Status::timeout, {}};
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Status::error, std::strerror(errno)};
    }
    if (wake_fd >= 0 && fds[1].revents && !fds[0].revents) return {Status::woken, {}};
    char buf[8192];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Status::error, std::strerror(errno)};
    }
    if (got == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(got));
  }
}

}  // namespace wendro::daemon::session
