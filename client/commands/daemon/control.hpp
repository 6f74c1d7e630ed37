#pragma once
// `wendro daemon start|stop|restart` on Linux. A daemon installed as a systemd unit (system or
// per-user) is driven through systemctl; otherwise the installed wendrod is started on its own,
// detached (its log is wendrod.log in its data folder), and stopped through the pid in its lock
// file with SIGTERM, waiting while it drains. Terminal holders are never signalled.

#include <chrono>
#include <filesystem>
#include <optional>

#include <sys/types.h>

#include "util/error.hpp"

namespace wendro::client {

enum class DaemonAction { start, stop, restart };

// The pid in the lock file when it names a live wendrod (not a terminal holder).
std::optional<pid_t> running_daemon_pid(const std::filesystem::path& data_dir);

struct DaemonWaits {
  std::chrono::milliseconds stop = std::chrono::minutes(1);
  std::chrono::milliseconds start = std::chrono::seconds(30);
  std::chrono::milliseconds poll = std::chrono::milliseconds(200);
};

// The install's stop of a daemon running outside its unit (started by hand): the pid in the lock
// file, checked to be wendrod and no terminal holder, SIGTERM, then SIGKILL once `grace` has
// passed. Nothing running: success.
Result<void> stop_running_daemon(const std::filesystem::path& data_dir,
                                 std::chrono::milliseconds grace = std::chrono::seconds(10),
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// The Part's texts on failure: no daemon installed, not stopped within a minute, not started
// within 30 seconds.
Result<void> control_daemon(DaemonAction action, const DaemonWaits& waits = {});

}  // namespace wendro::client
