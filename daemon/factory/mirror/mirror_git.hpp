#pragma once
// git run by the daemon as itself, only ever in a folder the daemon owns (a project's bare
// mirror): the factory's standard git environment, LC_ALL=C, every run under one time limit and
// killed with its process group when the limit passes. A forge credential reaches git only
// through the child's environment (one HTTP header scoped to the forge's address), never its
// command line, a URL or a file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/forge/factory/git_credential.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The git configuration every factory git child gets through GIT_CONFIG_COUNT and its
// GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n pairs: no credential helper, no interactive credential
// prompt, the one folder git runs in named safe (never every folder: git's ownership check
// stays on for any other repository), and with a credential its extra header; then no terminal
// or credential-manager prompt.
std::vector<std::pair<std::string, std::string>> factory_git_env(const std::optional<forge::GitCredential>& credential,
                                                                 const std::filesystem::path& safe_folder = {});

// The start of a shell command in which an OS account runs git on a folder it owns: the folder
// named safe and as the repository (both quoted), and no file-system monitor program of the
// folder's configuration run.
std::string quoted_git_prefix(std::string_view folder);

// git's standard output, or "git {first argument} failed: {its error output, trimmed}".
boost::asio::awaitable<Result<std::string>> run_git_checked(std::filesystem::path folder, std::vector<std::string> args,
                                                            std::chrono::seconds timeout,
                                                            std::optional<forge::GitCredential> credential = std::nullopt);

// The same run whose outcome is git's own: its exit code and output, failing only when git
// could not run at all.
struct GitCommandOutput {
  bool ok = false;
  std::string out;
  std::string err;
  std::optional<int> exit_code;  // none: git was ended by a signal
  int signal = 0;                // that signal
};
boost::asio::awaitable<Result<GitCommandOutput>> run_git(std::filesystem::path folder, std::vector<std::string> args,
                                                         std::chrono::seconds timeout,
                                                         std::optional<forge::GitCredential> credential = std::nullopt);

// The commit `branch` names in the mirror, as its full id; "the factory's copy of the repository
// has no branch {branch}" when it names none.
boost::asio::awaitable<Result<std::string>> mirror_target_sha(std::filesystem::path folder, std::string branch);

}  // namespace wendro::factory
