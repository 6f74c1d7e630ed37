#pragma once
// The command-line client beside the daemon, at the daemon's own version: agents in sessions
// coordinate through it. At start-up the verified client build of this platform's slot is put
// in place when the one installed differs. A staged build is run (for its version) or copied
// only after its release sidecar, size and SHA-256 verify. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::daemon::node_update {

// The last word `exe --version` prints within 10 s; none otherwise.
std::optional<std::string> read_exe_version(const std::filesystem::path& exe);

struct ColocatedCli {
  std::filesystem::path daemon_exe;  // the co-located client is "wendro" in its folder
  std::string version;               // the daemon's own
  std::string platform;
};

// Success covers every skip (each logged); errors are the copy and replace failures.
Result<void> install_colocated_cli(const ColocatedCli& in);

}  // namespace wendro::daemon::node_update
