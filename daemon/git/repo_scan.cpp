/*
 * Lists the repositories below a project's folder and sends them as an answer. scan_repositories
 * takes folders from a queue, records those with a ".git" entry and appends their subfolders, so
 * nearer folders come first if a limit ends the walk. serve_git_list_repos resolves the project's
 * folder, hands the scan to run_git_blocking, and answers a failure of either step with a history
 * error.
 */
#include "daemon/git/repo_scan.hpp"

#include <algorithm>
#include <deque>

#include "daemon/core/logging.hpp"
#include "daemon/git/run_stop.hpp"
#include "protocol/server_message/files/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace {

// Applied to subfolders and not to the starting folder, so a project that is itself named "build"
// is still scanned. The comparison is case-sensitive.
bool never_entered(const std::string& name) {
  static const std::vector<std::string> names = {"node_modules", "target", "vendor", "dist", "build",
                                                 "venv",         "__pycache__", "bin",  "obj"};
  return name.starts_with(".") || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<RepoScan> scan_repositories(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return failf("working_dir does not exist: {}", folder.string());
  struct Entry {
    fs::path path;
    std::string relative;
    int depth;
  };
  std::deque<Entry> queue{{folder, "", 0}};
  RepoScan scan;
  std::size_t listed = 0;
  while (!queue.empty()) {
    Entry e = std::move(queue.front());
    queue.pop_front();
    // Tested while a folder is still waiting, so a tree of exactly kScanFolders folders ends
    // without being marked as truncated.
    if (listed >= kScanFolders) {
      scan.truncated = true;
      break;
    }
    bool repository = false;
    std::vector<std::string> children;
    fs::directory_iterator it(e.path, ec);
    if (ec) {
      // An unreadable starting folder fails the scan; a deeper one is skipped but still counts
      // towards the folder limit.
      if (e.depth == 0) return failf("cannot read {}: {}", folder.string(), ec.message());
      static const Log log("wendro_daemon::server::git_history");
      log.debug("repository scan skipped a folder", {log::kv("dir", e.path.string()), log::kv("error", ec.message())});
    }
    // An error while advancing ends this folder's listing but keeps the entries already read.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Skipping such names keeps the relative paths in the answer valid UTF-8.
      if (!text::is_valid_utf8(name)) continue;
      std::error_code kind_ec;
      // The status is that of the link itself, so linked folders are not entered and a cycle of
      // links cannot prolong the walk.
      const auto status = it->symlink_status(kind_ec);
      if (kind_ec || fs::is_symlink(status)) continue;
      // The type of ".git" is not looked at, because linked worktrees and submodules have a file
      // there.
      if (name == ".git") repository = true;
      else if (fs::is_directory(status) && !never_entered(name)) children.push_back(name);
    }
    if (repository) {
      if (scan.repos.size() >= kScanRepos) {
        scan.truncated = true;
        break;
      }
      scan.repos.push_back(e.relative);
    }
    // Folders at depth 4, such as "a/b/c/d", are still listed and can be recorded, but their
    // children are not queued. A repository's own subfolders are queued too, so nested ones are
    // found.
    if (e.depth < kScanDepth)
      for (const auto& child : children)
        queue.push_back({e.path / child, e.relative.empty() ? child : e.relative + "/" + child, e.depth + 1});
    ++listed;
  }
  std::sort(scan.repos.begin(), scan.repos.end());
  return scan;
}

boost::asio::awaitable<ServerMessage> serve_git_list_repos(const GitServices& services,
                                                           client_message::GitListRepos request) {
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, std::nullopt);
  if (!context)
    co_return ServerMessage::make(
        server_message::GitHistoryError{request.request_id, request.project_id, context.error().message()});
  // The lambda refers to this local, which stays in the coroutine's frame until the scan has
  // finished. `services` is a reference and must outlive the coroutine.
  const fs::path dir = context->dir;
  auto scan = co_await run_git_blocking(*services.blocking, [&dir] { return scan_repositories(dir); });
  if (!scan)
    co_return ServerMessage::make(
        server_message::GitHistoryError{request.request_id, request.project_id, scan.error().message()});
  co_return ServerMessage::make(
      server_message::GitReposResult{request.request_id, request.project_id, std::move(scan->repos), scan->truncated});
}

}  // namespace wendro::daemon::git
