#pragma once
// Starting a terminal holder (the daemon's own executable in its pty-hold mode, detached so
// that it outlives a daemon restart), the names it is found by, and the one way to end it by
// force: its process tree, and only while the recorded pid still names the process that was
// started (same start time).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// Blocking. Errors: "cannot resolve the daemon executable", "failed to start the terminal
// holder", each over the cause. `program` replaces the daemon's own executable (tests).
Result<HolderProcess> start_holder_process(const Uuid& session_id, const std::string& endpoint,
                                           const std::optional<std::filesystem::path>& program = std::nullopt);

// Blocking; does nothing with a unit, without a start time, or when the start time differs.
void kill_holder_if_same(const std::optional<std::string>& unit, std::uint32_t pid, std::optional<std::int64_t> start_time);

}  // namespace wendro::daemon::pty_holder
