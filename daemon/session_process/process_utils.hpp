#pragma once
// Small process helpers other parts of the daemon share: a child-process command with piped
// standard streams (optionally run as another account through the run-as helper), an account's
// home folder, waiting for a child's end, the freshness of a cached lookup and milliseconds as a
// duration.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::session_process {

// A command for `program` with `args` in `folder`, its three standard streams piped to the
// caller, in a process group of its own that is killed when the caller drops the child. With a
// run-as user, the run-as helper starts the program as that account; its refusal is the error.
Result<platform::ProcessOptions> hidden_command(const std::optional<std::string>& run_as_user, std::string program,
                                                std::vector<std::string> args, const std::filesystem::path& folder);

// The home folder of the named account (none for an empty name or an unknown account); without
// a name, that of the account the daemon runs as, else $HOME.
std::optional<std::filesystem::path> user_home_dir(const std::optional<std::string>& name);

// Waits for the child's end: (true, code) when its exit code is known (128 + signal when it was
// killed), (false, 0) when waiting failed or the reporter went away.
std::pair<bool, std::int32_t> wait_child_end(platform::Child& child);
std::pair<bool, std::int32_t> wait_child_end(std::future<std::optional<std::int32_t>>& reported);

// A cached lookup: states 1 and 2 never age, states above 2 are never fresh, state 0 is fresh for
// 900 seconds from its time (a time after `now` counts as no age).
struct CacheEntry {
  std::uint8_t state = 0;
  Timestamp at;
};
bool cache_entry_fresh(const CacheEntry& entry, Timestamp now);

constexpr std::chrono::nanoseconds millis_to_duration(std::uint64_t ms) {
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
}

}  // namespace wendro::daemon::session_process
