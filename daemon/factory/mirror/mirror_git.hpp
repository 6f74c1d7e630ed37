#pragma once
// git run by the daemon as itself, only ever in a folder the daemon owns (a project's bare
// mirror): the factory's standard git environment, LC_ALL=C, every run under one time limit and
// killed with its process group when the limit passes.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace wendro::factory {

// git's standard output, or "git {first argument} failed: {its error output, trimmed}".
boost::asio::awaitable<Result<std::string>> mirror_git(std::filesystem::path folder, std::vector<std::string> args,
                                                       std::chrono::seconds timeout);

// The same run whose outcome is git's own: its exit code and output, failing only when git
// could not run at all.
struct MirrorGitRun {
  bool ok = false;
  std::string out;
  std::string err;
};
// The commit `branch` names in the mirror, as its full id; "the factory's copy of the repository
// has no branch {branch}" when it names none.
boost::asio::awaitable<Result<std::string>> mirror_target_sha(std::filesystem::path folder, std::string branch);

boost::asio::awaitable<Result<MirrorGitRun>> mirror_git_run(std::filesystem::path folder, std::vector<std::string> args,
                                                            std::chrono::seconds timeout);

}  // namespace wendro::factory
