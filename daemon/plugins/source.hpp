#pragma once
// The one place the plugin subsystem runs git and removes checkout folders, always as the
// plugin's account. Every git command is built the guarded way (the repository's configuration
// names no program that runs), with no terminal prompt, the allowed transports only, and a
// 300-second limit per process. Failures are one-line texts callers show unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/plugin/plugin_manifest.hpp"
#include "util/error.hpp"

namespace wendro::daemon::plugins {

inline constexpr std::chrono::seconds kPluginGitTimeout{300};

using Account = std::optional<std::string>;

// git's trimmed standard output, or "git failed: {last stderr line}" / "git exited with ...".
boost::asio::awaitable<Result<std::string>> run_plugin_git(const Account& account, const std::filesystem::path& working_dir,
                                                           std::vector<std::string> args);

// Removes the folder as the account, links not followed; nothing to do when it (or its parent)
// is not there. Failure: "removing the old checkout failed: {}".
boost::asio::awaitable<Result<void>> remove_checkout_dir(const Account& account, const std::filesystem::path& dir);

boost::asio::awaitable<Result<std::string>> read_head_commit(const Account& account, const std::filesystem::path& working_dir,
                                                             const std::filesystem::path& checkout);

// The commit a reference names (tried as given, then "origin/" and it; none: "HEAD"), or
// "'{ref}' is not a branch, tag or commit of this repository".
boost::asio::awaitable<Result<std::string>> resolve_plugin_commit(const Account& account,
                                                                  const std::filesystem::path& working_dir,
                                                                  const std::filesystem::path& clone,
                                                                  const std::optional<std::string>& ref);

// Clones into a scratch folder under the plugins root, resolves the reference, checks it out,
// reads the manifest, and removes the scratch folder whatever happened.
boost::asio::awaitable<Result<std::pair<std::string, PluginManifest>>> inspect_git_source(
    const Account& account, const std::filesystem::path& plugins_root, const std::string& url,
    const std::optional<std::string>& ref);

// Makes the folder (mode 0700) and its missing parents as the account, so that the account owns
// them.
boost::asio::awaitable<Result<void>> make_account_dir(const Account& account, const std::filesystem::path& dir);

// "invalid git ref '{}'": 1-255 of letters, digits, '-', '.', '/', '_', not starting with '-'.
std::optional<std::string> check_git_ref(std::string_view ref);

}  // namespace wendro::daemon::plugins
