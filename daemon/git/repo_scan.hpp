#pragma once
// Finding the repositories in a project's folder: breadth-first, four levels down at most,
// never into hidden, dependency or build folders, with limits on what is listed.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

inline constexpr int kScanDepth = 4;
inline constexpr std::size_t kScanFolders = 20'000;
inline constexpr std::size_t kScanRepos = 200;

struct RepoScan {
  std::vector<std::string> repos;  // relative, "/"-separated; "" is the folder itself; sorted
  bool truncated = false;
};

// Blocking. Texts: "working_dir does not exist: {}", "cannot read {}: {}".
Result<RepoScan> scan_repositories(const std::filesystem::path& folder);

// `git_repos_result` or `git_history_error`.
boost::asio::awaitable<ServerMessage> serve_git_list_repos(const GitServices& services,
                                                           client_message::GitListRepos request);

}  // namespace wendro::daemon::git
