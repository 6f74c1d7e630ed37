#pragma once
// Starting a terminal holder (its own program beside the daemon's, else the daemon's executable
// in its pty-hold mode; detached so that it outlives a daemon restart), the names it is found by, and the one way to end it by
// force: its process tree, and only while the recorded pid still names the process that was
// started (same start time).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::pty_holder {

// The owner-only folder of the holders' sockets inside the data folder.
std::filesystem::path holders_dir(const std::filesystem::path& data_dir);
// "<holders>/wendro-pty-<session id>.sock".
std::string holder_endpoint(const std::filesystem::path& holders_dir, const Uuid& session_id);

// 32 bytes from the system's random source as 64 lowercase hex characters.
Result<std::string> new_attach_secret();

struct HolderProcess {
  std::uint32_t pid = 0;
  std::optional<std::int64_t> start_time;
  std::optional<std::string> unit;  // a service-manager unit owning the holder; never set here
};

// The command line: "pty-hold", "--session", id, "--endpoint", endpoint.
std::vector<std::string> holder_arguments(const Uuid& session_id, const std::string& endpoint);

// The holder's own program, installed beside the daemon's executable.
inline constexpr std::string_view kHolderProgram = "wendro-pty-hold";

// The program a holder runs as: kHolderProgram beside `daemon_exe` when it is an executable file
// there (it links the holder alone, so an idle holder stays small), else `daemon_exe` itself in
// its pty-hold mode (an install without it). Both take the same command line.
std::filesystem::path holder_executable(const std::filesystem::path& daemon_exe);

// Blocking (until the holder's execve, well under a millisecond). Errors: "cannot resolve the
// daemon executable", "failed to start the terminal holder", each over the cause. `program`
// replaces holder_executable(the daemon's own executable) (tests). `handed_connection`, when
// not negative, is handed to the holder as its first daemon connection (handed_connection.hpp).
Result<HolderProcess> start_holder_process(const Uuid& session_id, const std::string& endpoint,
                                           const std::optional<std::filesystem::path>& program = std::nullopt,
                                           int handed_connection = -1);

// A holder process of this user found running, by its command line.
struct RunningHolder {
  std::string session_id;
  pid_t pid = 0;
  std::optional<std::int64_t> start_time;  // none when unreadable
};

// Blocking. Every holder process of this user whose endpoint lies in `holders_dir`.
std::vector<RunningHolder> find_running_holders(const std::filesystem::path& holders_dir);

// Blocking. Ends each of `found` whose session is not in `kept`, with its whole tree (the
// program it holds), when it is still the process that was found: a holder that no stored
// session owns can never be reached again. Holders started after `found` was taken are never
// touched. The session ids of the holders ended.
std::vector<std::string> end_holders_not_kept(const std::vector<RunningHolder>& found,
                                              const std::vector<std::string>& kept);

// Both at once: ends every holder under `holders_dir` whose session is not in `kept`.
std::vector<std::string> end_unowned_holders(const std::filesystem::path& holders_dir,
                                             const std::vector<std::string>& kept);

// Blocking; does nothing with a unit, without a start time, or when the start time differs.
void kill_holder_if_same(const std::optional<std::string>& unit, std::uint32_t pid, std::optional<std::int64_t> start_time);

}  // namespace wendro::daemon::pty_holder
