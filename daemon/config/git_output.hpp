#pragma once
// Running git to its end and collecting what it printed, for the callers that read git's
// answers (project imports, the factory's checks). Blocking: run it off the event loop.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::config {

struct GitOutput {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `git args...` in `folder` with LC_ALL and LANG set to "C", so its messages can be read,
// as `user` through the run-as helper when one is given. A non-zero exit is not an error: the
// caller reads the status. The repository's configuration is listed first (one more git run),
// so that no program it names runs. Errors: "failed to wrap git in run-as-user: {}", "git {args}
// spawn failed: {}", "git {args} failed: the repository's settings could not be listed: {}".
// A run that reaches `limit` is killed with its group: "git {args} did not finish within {}s";
// so is one that prints more than 16 MiB ("git {args} wrote more than 16 MiB of output") or
// whose request is dropped while it runs ("git {args} was stopped: its request was dropped").
Result<GitOutput> run_git_output(const std::filesystem::path& folder, const std::optional<std::string>& user,
                                 const std::vector<std::string>& args,
                                 std::chrono::seconds limit = std::chrono::hours(24 * 365));

}  // namespace wendro::config
