#pragma once
// Putting a verified new build of the daemon in place and handing over to it, with a way
// back. Run by the old process once it has stopped serving (its port, lock and store are
// released): the staged file is checked again against its signed size and SHA-256, the
// running file is kept beside it as "<name>.old", the staged file is renamed over the target
// (atomic within the folder), and the new executable is started with the original arguments.
// It must answer GET /identify within the limit; otherwise it is killed, the kept file is
// renamed back and the caller starts the old build again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::self_replace {

struct GuardedSwap {
  std::filesystem::path target;  // the running executable
  std::filesystem::path staged;  // target + ".new", beside it
  std::string sha256;            // the signed digest, lowercase hex
  std::uint64_t size = 0;        // the signed size
  std::string version;           // for the log
  std::vector<std::string> args;  // argv[1..] of the running process
  std::string identify_host = "127.0.0.1";
  unsigned short port = 0;
  std::chrono::milliseconds answer_limit{60000};
};

// How long a new build has to answer: 60 s, or WENDRO_SWAP_ANSWER_LIMIT_MS when set (tests).
std::chrono::milliseconds swap_answer_limit();

// The path with ".old" appended: where the running file is kept during a swap.
std::filesystem::path kept_path(const std::filesystem::path& target);

// Checks the file's size and SHA-256 through one no-follow descriptor.
Result<void> verify_staged_file(const std::filesystem::path& staged, std::uint64_t size, std::string_view sha256);

// The swap above; the new process's id when it answered. On failure the target holds the old
// build again (or was never touched) and the error says why.
Result<pid_t> swap_and_confirm(const GuardedSwap& swap);

// Whether a service manager started this very process (systemd's SYSTEMD_EXEC_PID names it;
// without it, INVOCATION_ID or NOTIFY_SOCKET with systemd as the parent): it then starts the
// new build itself, and a child started here would be a second daemon.
bool under_service_manager();

// The exit status with which a process under systemd asks for its restart into the swapped
// build (the unit counts it as success and restarts: SuccessExitStatus and
// RestartForceExitStatus).
inline constexpr int kRestartIntoUpdateStatus = 75;

// The service manager's form: the staged file checked again, the running one kept as
// "<name>.old", the staged one renamed over it; nothing is started. The kept file stays as the
// way back until the next update replaces it.
Result<void> swap_for_service_manager(const GuardedSwap& swap);

// The service manager's confirmation, as swap_and_confirm gives it without one: the new build
// (started by the unit) must answer GET /identify within the limit. True when it did (the kept
// file is removed); false when it did not: the kept file is renamed back and every process
// running the new build is killed, so the unit starts the previous build again.
Result<bool> confirm_service_swap(const GuardedSwap& swap);
// Runs confirm_service_swap in a process of its own that outlives this one (the unit's
// KillMode=process leaves it running when this process exits); its id.
Result<pid_t> start_service_swap_watch(const GuardedSwap& swap);

// Starts `executable` with `args` in a session of its own, standard input and output on
// /dev/null, standard error shared with this process (its log goes where ours went).
Result<pid_t> start_detached(const std::filesystem::path& executable, const std::vector<std::string>& args);

// True when GET /identify on host:port answers 200 within about a second.
bool identify_answers(const std::string& host, unsigned short port);

// The one swap this process will make when it stops: set by the update, taken by the entry.
void set_pending_swap(GuardedSwap swap);
std::optional<GuardedSwap> take_pending_swap();

}  // namespace wendro::self_replace
