#include "util/self_replace/guarded_swap.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/platform/process/exec_args.hpp"

extern char** environ;

namespace wendro::self_replace {
namespace fs = std::filesystem;
namespace {

const log::Log kLog("wendro_util::self_replace");

std::mutex pending_mutex;
std::optional<GuardedSwap> pending;

std::string errno_text(int err) { return std::strerror(err); }

// Waits for the process without blocking; its exit status text once it ended.
std::optional<std::string> ended(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  if (r < 0) return std::string("it could not be watched");
  if (WIFEXITED(status)) return fmt::format("it exited with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("it was ended by signal {}", WTERMSIG(status));
  return std::string("it ended");
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // its session's group: what it started goes with it
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Kills every process but this one whose executable is the file `dev`/`ino`.
void kill_processes_running(dev_t dev, ino_t ino) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtoll(name.c_str(), nullptr, 10));
    if (pid == ::getpid()) continue;
    struct stat st{};
    if (::stat((it->path() / "exe").c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::kill(pid, SIGKILL);
  }
}

}  // namespace

std::chrono::milliseconds swap_answer_limit() {
  if (const char* v = std::getenv("WENDRO_SWAP_ANSWER_LIMIT_MS")) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(60000);
}

fs::path kept_path(const fs::path& target) {
  fs::path p = target;
  p += ".old";
  return p;
}

Result<void> verify_staged_file(const fs::path& staged, std::uint64_t size, std::string_view sha256) {
  int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failf("open {}: {}", staged.string(), errno_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failf("{} is not a regular file", staged.string());
  }
  if (static_cast<std::uint64_t>(st.st_size) != size) {
    ::close(fd);
    return failf("{} is {} bytes, not its signed size of {} bytes", staged.string(), st.st_size, size);
  }
  crypto::Sha256 digest;
  std::vector<std::uint8_t> buffer(1048576);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failf("read {}: {}", staged.string(), errno_text(err));
    }
    if (n == 0) break;
    digest.update(crypto::ByteView(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  auto d = digest.finish();
  std::string got = crypto::hex_encode(crypto::ByteView(d.data(), d.size()));
  if (got != sha256) return failf("sha256 mismatch for {} (signed {}, got {})", staged.string(), sha256, got);
  return {};
}

Result<pid_t> start_detached(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> strings = platform::command_line(executable.string(), args);
  std::vector<char*> argv = platform::c_strings(strings);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of ours but standard error
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return failf("start {}: {}", executable.string(), errno_text(rc));
  return pid;
}

bool identify_answers(const std::string& host, unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  bool ok = ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::string request = fmt::format("GET /identify HTTP/1.1\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", host, port);
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  std::string head;
  while (ok && head.find("\r\n") == std::string::npos && head.size() < 256) {
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && head.starts_with("HTTP/1.") && head.find(" 200 ") != std::string::npos;
}

namespace {

// Verify, keep the running file as "<name>.old", rename the staged one in. On failure the
// target is untouched and the staged file gone.
Result<void> put_in_place(const GuardedSwap& swap, const fs::path& kept) {
  if (auto ok = verify_staged_file(swap.staged, swap.size, swap.sha256); !ok) {
    ::unlink(swap.staged.c_str());
    return std::unexpected(std::move(ok.error()).context("the staged executable does not verify; keeping the running one"));
  }
  ::unlink(kept.c_str());
  if (::link(swap.target.c_str(), kept.c_str()) != 0) {
    int err = errno;
    ::unlink(swap.staged.c_str());
    return failf("cannot keep the running executable as {}: {}; keeping the running one", kept.string(), errno_text(err));
  }
  if (std::rename(swap.staged.c_str(), swap.target.c_str()) != 0) {
    int err = errno;
    ::unlink(kept.c_str());
    ::unlink(swap.staged.c_str());
    return failf("rename {} to {}: {}; keeping the running one", swap.staged.string(), swap.target.string(), errno_text(err));
  }
  return {};
}

}  // namespace

bool under_service_manager() {
  // systemd names the process it started; a program started by that one (a test harness run
  // from a unit) inherits the variables but is not the unit's daemon.
  if (const char* exec_pid = std::getenv("SYSTEMD_EXEC_PID"); exec_pid && *exec_pid)
    return std::string_view(exec_pid) == std::to_string(::getpid());
  for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET"})
    if (const char* v = std::getenv(name); v && *v) return ::getppid() == 1;
  return false;
}

Result<void> swap_for_service_manager(const GuardedSwap& swap) {
  if (auto placed = put_in_place(swap, kept_path(swap.target)); !placed) return placed;
  kLog.info("swapped in the new executable; the service manager starts it",
            {log::kv("target", swap.target), log::kv("version", swap.version)});
  return {};
}

Result<bool> confirm_service_swap(const GuardedSwap& swap) {
  const fs::path kept = kept_path(swap.target);
  struct stat installed{};
  if (::stat(swap.target.c_str(), &installed) != 0) return failf("stat {}: {}", swap.target.string(), errno_text(errno));
  const auto deadline = Clock::real().now_steady() + swap.answer_limit;
  while (Clock::real().now_steady() < deadline) {
    if (identify_answers(swap.identify_host, swap.port)) {
      ::unlink(kept.c_str());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (std::rename(kept.c_str(), swap.target.c_str()) != 0)
    return failf("the new executable did not answer /identify within {} ms and the kept one could not be put back: rename {} to {}: {}",
                 swap.answer_limit.count(), kept.string(), swap.target.string(), errno_text(errno));
  kill_processes_running(installed.st_dev, installed.st_ino);
  return false;
}

Result<pid_t> start_service_swap_watch(const GuardedSwap& swap) {
  // Everything the watch reports is formatted before the fork where it can be.
  const std::string rolled_back = fmt::format(
      "wendrod: the new executable v{} did not answer /identify within {} ms; rolled back to the previous executable\n",
      swap.version, swap.answer_limit.count());
  const pid_t pid = ::fork();
  if (pid < 0) return failf("starting the update watch: {}", errno_text(errno));
  if (pid > 0) return pid;
  ::setsid();
  auto confirmed = confirm_service_swap(swap);
  const std::string said = !confirmed ? "wendrod: " + confirmed.error().to_string() + "\n" : *confirmed ? "" : rolled_back;
  if (!said.empty()) (void)!::write(STDERR_FILENO, said.data(), said.size());
  ::_exit(confirmed && *confirmed ? 0 : 1);
}

Result<pid_t> swap_and_confirm(const GuardedSwap& swap) {
  const fs::path kept = kept_path(swap.target);
  if (auto placed = put_in_place(swap, kept); !placed) return std::unexpected(std::move(placed.error()));
  kLog.info("swapped in the new executable; waiting for it to answer",
            {log::kv("target", swap.target), log::kv("version", swap.version),
             log::kv("limit_ms", static_cast<std::uint64_t>(swap.answer_limit.count()))});
  std::string why;
  auto started = start_detached(swap.target, swap.args);
  if (started) {
    const auto deadline = Clock::real().now_steady() + swap.answer_limit;
    for (;;) {
      if (auto gone = ended(*started)) {
        why = *gone;
        break;
      }
      if (identify_answers(swap.identify_host, swap.port)) {
        ::unlink(kept.c_str());
        kLog.info("the new executable answers", {log::kv("pid", static_cast<std::int64_t>(*started)),
                                                  log::kv("version", swap.version)});
        return *started;
      }
      if (Clock::real().now_steady() >= deadline) {
        why = fmt::format("it did not answer /identify within {} ms", swap.answer_limit.count());
        kill_and_reap(*started);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else {
    why = started.error().to_string();
  }
  if (std::rename(kept.c_str(), swap.target.c_str()) != 0)
    return failf("the new executable failed ({}) and the kept one could not be put back: rename {} to {}: {}", why,
                 kept.string(), swap.target.string(), errno_text(errno));
  return failf("the new executable v{} failed ({}); rolled back to the previous executable", swap.version, why);
}

void set_pending_swap(GuardedSwap swap) {
  std::lock_guard lock(pending_mutex);
  pending = std::move(swap);
}

std::optional<GuardedSwap> take_pending_swap() {
  std::lock_guard lock(pending_mutex);
  return std::exchange(pending, std::nullopt);
}

}  // namespace wendro::self_replace
