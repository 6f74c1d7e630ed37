#pragma once
// The command-line client beside the daemon, at the daemon's own version: agents in sessions
// coordinate through it. At start-up the verified client build of this platform's slot is put
// in place when the one installed differs. A staged build is run (for its version) or copied
// only after its release sidecar, size and SHA-256 verify. Blocking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/error.hpp"
#include "util/update/cli_refresh.hpp"

namespace wendro::daemon::node_update {

// The last word `exe --version` prints within 10 s; none otherwise.
std::optional<std::string> read_exe_version(const std::filesystem::path& exe);

// The installed client as last probed: no path when none was found or its metadata could not
// be read; no version when it printed none.
struct CliProbe {
  std::optional<std::filesystem::path> path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified{};
  std::optional<std::string> version;
  bool operator==(const CliProbe&) const = default;
};
struct CliProbeResult {
  bool unchanged = false;  // `reuse` and the same path, size and time as `previous`: nothing run
  CliProbe probe;          // when not unchanged
};
// The client's version without running it again when nothing changed on disk. `find` is where
// the client is looked for (the search path by default). Blocking.
CliProbeResult probe_cli_version_cached(bool reuse, const std::optional<CliProbe>& previous,
                                        const std::function<std::optional<std::filesystem::path>()>& find = {});

struct ColocatedCli {
  std::filesystem::path daemon_exe;  // the co-located client is "wendro" in its folder
  std::string version;               // the daemon's own
  std::string platform;
};

// Success covers every skip (each logged); errors are the copy and replace failures.
Result<void> install_colocated_cli(const ColocatedCli& in);

// The start-up task run after the install: when the client found on the search path does not
// report the daemon's own version, the signed manifest's client for this platform replaces it
// (or goes beside the daemon when none is found). The work runs on `blocking`; the outcome is
// logged and returned for the callers that want it. Not for an app-managed node.
boost::asio::awaitable<update::CliRefreshOutcome> refresh_cli_from_manifest(boost::asio::thread_pool& blocking,
                                                                            std::optional<std::string> manifest_url,
                                                                            std::optional<std::string> token,
                                                                            update::CliRefreshEnvironment env);
// What the task reads on a running node: the client on the search path, its version, and the
// daemon's own version; a missing client is installed beside `daemon_exe`.
update::CliRefreshEnvironment colocated_refresh_environment(const std::filesystem::path& daemon_exe, std::string version);

}  // namespace wendro::daemon::node_update
