#pragma once
// The one-shot start-up task that puts the command-line client beside the daemon at the
// daemon's own version: when the installed client reports another version (or none), the
// signed manifest is fetched, the client build for this platform downloaded and checked, and
// put in place of the installed client.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/update/release/keys.hpp"

namespace wendro::update {

// What the task asks of the rest of the daemon.
struct CliRefreshEnvironment {
  std::function<std::optional<std::string>()> installed_cli_version;
  std::function<std::optional<std::filesystem::path>()> find_cli_exe;
  std::function<Result<void>()> refuse_if_app_managed;
  std::filesystem::path default_install_path;  // where a missing client is installed
  std::string expected_version;                // the daemon's own version
  std::optional<std::vector<PinnedReleaseKey>> keys;  // none: the build's trusted keys
};

struct CliRefreshOutcome {
  enum class Kind { current, no_update_url, refreshed, failed } kind = Kind::current;
  std::optional<Error> error;  // failed only
};

// Logs its outcome; the result is for callers that want to know it (tests).
CliRefreshOutcome cli_bootstrap_refresh(std::optional<std::string> update_url, std::optional<std::string> token,
                                        const CliRefreshEnvironment& env);

}  // namespace wendro::update
