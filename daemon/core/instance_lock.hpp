#pragma once
// One daemon per data directory. The lock is an exclusive flock on `wendrod.lock`, held for the
// daemon's life (the kernel drops it when the process ends); the file also names the holder's
// PID so that a newer daemon can end an older one and take over. A process named in the file
// is only ever signalled after /proc shows it runs this daemon's program under our own user.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace wendro::daemon {

// What the lock needs to know about, and do to, another process. The real one reads /proc and
// signals through a pidfd; tests pass their own.
class ProcessProbe {
 public:
  struct Info {
    bool alive = false;
    bool terminal_holder = false;
    std::optional<std::string> program;  // file name of its executable; none when unreadable
    std::optional<uid_t> owner;          // none when unreadable
  };
  virtual ~ProcessProbe() = default;
  virtual Info inspect(pid_t pid) = 0;
  // Sends the signal to exactly the process inspected as `pid` (through a pidfd).
  virtual bool signal(pid_t pid, int signo) = 0;
  virtual pid_t own_pid() = 0;
  virtual uid_t own_uid() = 0;
  virtual std::string own_program() = 0;  // file name of this process's executable
};

std::unique_ptr<ProcessProbe> system_process_probe();

// Trimmed, ASCII lower-cased, one ".old" and then one ".exe" suffix removed.
std::string normalize_program_name(std::string_view name);

// The PID a lock file names: optional "+", decimal digits, 1..2147483647, surrounding
// whitespace ignored.
std::optional<pid_t> parse_lock_pid(std::string_view content);

struct InstanceLockTiming {
  std::chrono::milliseconds deadline{5000};
  std::chrono::milliseconds pause{200};
  // After a polite SIGTERM, the previous daemon gets this long before SIGKILL.
  std::chrono::milliseconds kill_after{2000};
};

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& o) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();  // removes the file, then drops the flock
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<InstanceLock> acquire_instance_lock(const std::filesystem::path&, ProcessProbe&,
                                                    const InstanceLockTiming&);
  InstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& data_dir, ProcessProbe& probe,
                                           const InstanceLockTiming& timing = {});

}  // namespace wendro::daemon
