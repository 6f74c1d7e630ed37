#pragma once
// A plugin program (or a git run for a plugin) prepared to start: as the plugin's account,
// never as root, in a given folder, with an environment built from nothing: the account's own
// basics (HOME, USER, LOGNAME, SHELL, the fixed system PATH, LANG) and the variables given.
// Nothing of the daemon's own environment, its tokens and keys, reaches a plugin.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::plugins {

// `program` is absolute or a bare name, found on the fixed system PATH. Fails with "run-as
// user '{}' does not exist on this node. ..." for an unknown account, and refuses root.
Result<platform::ProcessOptions> plugin_command(const std::optional<std::string>& account, const std::string& program,
                                                std::vector<std::string> args, const std::filesystem::path& working_dir,
                                                const std::map<std::string, std::string>& env);

}  // namespace wendro::daemon::plugins
