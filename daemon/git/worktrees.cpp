/*
 * Creates, lists and removes the git worktrees of a project, answering each request with a server
 * message, a WorktreeError on failure. Each handler first resolves the project to a folder and an
 * account through repo_git_context, then runs git through run_blocking and awaits the result. Git
 * decides which worktrees exist; the database adds the base commit, creation time and team, so a
 * database failure does not fail a request. Paths are brought to canonical form before they are
 * compared, which lets rows, git's output and requests match despite links.
 */
#include "daemon/git/worktrees.hpp"

#include <fmt/format.h>

#include "daemon/db/projects/history_rows.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/server_message/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

const Log& worktree_log() {
  static const Log log("wendro_daemon::server::worktree");
  return log;
}

// Falls back to a purely textual clean-up when the path cannot be resolved, for example because
// the folder is gone, so stale rows and git entries can still be compared.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// Compares whole components, not characters: /a/b/c is inside /a/b, /a/bc is not, and the root
// itself does not count. Nothing here resolves links or "..", so both arguments must come from
// canonical_or_same.
bool strictly_inside(const fs::path& child, const fs::path& root) {
  if (child == root) return false;
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c)
    if (c == child.end() || *c != *r) return false;
  return c != child.end();
}

std::string trimmed(std::string_view s) { return std::string(text::trim_space(s)); }

// -c has to stand before the subcommand to act as a setting for this run. --end-of-options makes
// git read what as a ref even if it looks like an option.
std::vector<std::string> fetch_args(const std::string& what) {
  return {"-c", "credential.interactive=never", "fetch", "--end-of-options", "origin", what};
}

}  // namespace

// In the porcelain form a "worktree " line opens a record and the lines after it describe that
// record, so HEAD and branch go to the last entry. A detached worktree has no branch line and
// keeps nullopt; other lines are ignored.
std::vector<ListedWorktree> parse_worktree_list(std::string_view out) {
  std::vector<ListedWorktree> list;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    auto line = out.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("worktree ")) list.push_back({std::string(line.substr(9)), std::nullopt, std::nullopt});
    else if (!list.empty() && line.starts_with("HEAD ")) list.back().head = std::string(line.substr(5));
    else if (!list.empty() && line.starts_with("branch ")) {
      // "branch refs/heads/wt/fix" yields "wt/fix": 7 characters go with the keyword, 11 with the
      // prefix. A ref outside refs/heads/ is kept whole.
      auto ref = line.substr(7);
      if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
      list.back().branch = std::string(ref);
    }
    // The last line may lack a newline. Without this break, npos + 1 would wrap start to 0 and the
    // parse would begin again.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return list;
}

// Returns the complaint, or nullopt when the text is acceptable. The text becomes a folder name
// under worktrees/ and a branch name under wt/, so refusing '/' and '.' keeps it to a single path
// component.
std::optional<std::string> validate_short_desc(std::string_view s) {
  if (s.empty() || s.size() > 64) return "short_desc must be 1 to 64 characters";
  if (s.front() == '-' || s.front() == '.') return "short_desc may not start with '-' or '.'";
  // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7f
  // become where char is signed.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
      return "short_desc may hold only letters, digits, '-' and '_'";
  return std::nullopt;
}

boost::asio::awaitable<ServerMessage> serve_create_worktree(const GitServices& services,
                                                            client_message::CreateWorktree request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::WorktreeError{request.project_id, std::move(message)});
  };
  auto context = repo_git_context(services.find_project, request.project_id, std::nullopt);
  if (!context) co_return error(context.error().message());
  if (auto bad = validate_short_desc(request.short_desc)) co_return error(*bad);
  const std::string start = request.base_ref.value_or("origin/master");
  if (start.empty() || start.front() == '-') co_return error("base_ref must be a branch, tag or commit");
  if (check_git_arg("base_ref", start)) co_return error("base_ref must be a branch, tag or commit");
  // Returns an awaitable. The job holds copies of at, args and kind because the locals of this
  // lambda are gone once it returns. dir picks the folder while the account stays the project's.
  auto run = [&](std::vector<std::string> args, const fs::path& dir, GitRun kind = GitRun::change) {
    GitContext at{dir, context->run_as};
    return run_blocking(*services.blocking, [at, args = std::move(args), kind] { return run_git(at, args, kind); });
  };
  // Two kinds of failure are told apart: an error result means git could not be run, a result that
  // is not ok means git exited with an error, as rev-parse does outside a repository.
  auto repo = co_await run(argv("rev-parse", "--git-dir"), context->dir, GitRun::read);
  if (!repo) co_return error(repo.error().message());
  if (!repo->ok()) co_return error("not a git repository: " + context->dir.string());
  // "origin/master" fetches "master" first, so the worktree starts from the remote's present
  // commit and not the one last seen. Other bases are used as they stand, without the network.
  if (start.starts_with("origin/")) {
    const std::string branch = start.substr(7);
    if (branch.empty() || branch.front() == '-') co_return error("base_ref must name a branch after origin/");
    auto fetched = co_await run(fetch_args(branch), context->dir, GitRun::network);
    if (!fetched) co_return error(fetched.error().message());
    if (!fetched->ok())
      co_return error(fmt::format("git fetch failed (code {}): {}", fetched->exit_code,
                                  strip_url_credentials(trimmed(fetched->err))));
  }
  const std::string relative = "worktrees/" + request.short_desc;
  const std::string branch = "wt/" + request.short_desc;
  auto added = co_await run(argv("worktree", "add", "-b", branch, "--", relative, start), context->dir);
  if (!added) co_return error(added.error().message());
  if (!added->ok())
    co_return error(fmt::format("git worktree add failed (code {}): {}", added->exit_code, trimmed(added->err)));
  const fs::path folder = context->dir / relative;
  // Read inside the new worktree. The branch has no commits of its own yet, so this one id serves
  // as both head and base.
  auto head = co_await run(argv("rev-parse", "HEAD"), folder, GitRun::read);
  if (!head) co_return error(head.error().message());
  const std::string sha = trimmed(head->out);
  WorktreeInfo info{folder.string(), request.project_id, branch, sha, sha, false, std::nullopt, Timestamp::now()};
  if (services.db) {
    db::WorktreeRow row;
    // Canonical, because serve_remove_worktree looks for the row under the canonical path.
    row.path = canonical_or_same(folder).string();
    row.project_id = request.project_id.to_string();
    row.branch = branch;
    row.base_sha = sha;
    row.created_at = info.created_at;
    // The worktree exists by now, so a failed save is logged and the reply still reports success.
    auto saved = co_await run_blocking(*services.blocking, [&] { return db::save_worktree(*services.db, row); });
    if (!saved) worktree_log().warn("failed to persist worktree", {log::kv("error", saved.error().to_string())});
  }
  co_return ServerMessage::make(sm::WorktreeCreated{std::move(info)});
}

boost::asio::awaitable<ServerMessage> serve_list_worktrees(const GitServices& services,
                                                           client_message::ListWorktrees request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::WorktreeError{request.project_id, std::move(message)});
  };
  auto context = repo_git_context(services.find_project, request.project_id, std::nullopt);
  if (!context) co_return error(context.error().message());
  auto listed = co_await run_blocking(*services.blocking, [&] {
    return run_git(*context, argv("worktree", "list", "--porcelain"), GitRun::read);
  });
  if (!listed) co_return error(listed.error().message());
  if (!listed->ok()) co_return error(fmt::format("git worktree list failed: {}", trimmed(listed->err)));
  // Stays empty without a database or when loading fails; the list then rests on git alone.
  std::vector<db::WorktreeRow> rows;
  if (services.db) {
    auto loaded = co_await run_blocking(*services.blocking, [&] {
      return db::list_project_worktrees(*services.db, request.project_id.to_string());
    });
    if (loaded) rows = std::move(*loaded);
  }
  const fs::path main = canonical_or_same(context->dir);
  std::vector<WorktreeInfo> out;
  for (const auto& entry : parse_worktree_list(listed->out)) {
    const fs::path path = canonical_or_same(entry.path);
    if (path == main) continue;  // the main checkout is no worktree of ours to list
    WorktreeInfo info;
    info.path = entry.path;
    info.project_id = request.project_id;
    info.branch = entry.branch.value_or("");
    info.head_sha = entry.head.value_or("");
    // Defaults for a worktree without a row, such as one made by hand: the base equals the head
    // and the creation time is now. A matching row below overwrites both.
    info.base_sha = info.head_sha;
    info.created_at = Timestamp::now();
    for (const auto& row : rows)
      if (canonical_or_same(row.path) == path) {
        info.base_sha = row.base_sha;
        info.created_at = row.created_at;
        if (row.team_id) info.team_id = Uuid::parse(*row.team_id).value_or(Uuid());
      }
    GitContext at{path, context->run_as};
    auto status = co_await run_blocking(*services.blocking, [&at] {
      return run_git(at, argv("status", "--porcelain"), GitRun::read);
    });
    // Porcelain status prints nothing for an unchanged tree, so text left after trimming means
    // changes. If status cannot be run or fails, dirty is false.
    info.dirty = status && status->ok() && !text::trim_space(status->out).empty();
    out.push_back(std::move(info));
  }
  co_return ServerMessage::make(sm::WorktreeList{request.project_id, std::move(out)});
}

boost::asio::awaitable<ServerMessage> serve_remove_worktree(const GitServices& services,
                                                            client_message::RemoveWorktree request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::WorktreeError{request.project_id, std::move(message)});
  };
  auto context = repo_git_context(services.find_project, request.project_id, std::nullopt);
  if (!context) co_return error(context.error().message());
  // Resolved while the folder still exists: afterwards its links could not be followed, and target
  // is needed again for the database row.
  const fs::path target = canonical_or_same(request.path);
  if (!strictly_inside(target, canonical_or_same(context->dir)))
    co_return error("path is not a worktree inside this project");
  auto run = [&](std::vector<std::string> args) {
    return run_blocking(*services.blocking,
                        [&context, args = std::move(args)] { return run_git(*context, args, GitRun::change); });
  };
  // Looked up before the removal, as git stops listing the worktree afterwards. If the listing
  // fails or HEAD is detached, this stays empty and no branch is deleted.
  std::optional<std::string> branch;
  if (auto listed = co_await run(argv("worktree", "list", "--porcelain")); listed && listed->ok())
    for (const auto& entry : parse_worktree_list(listed->out))
      if (canonical_or_same(entry.path) == target) {
        branch = entry.branch;
        break;
      }
  std::vector<std::string> remove = argv("worktree", "remove");
  if (request.force) remove.emplace_back("--force");
  remove.emplace_back("--");
  remove.push_back(request.path);
  auto removed = co_await run(std::move(remove));
  if (!removed) co_return error(removed.error().message());
  if (!removed->ok())
    co_return error(fmt::format("git worktree remove failed (code {}): {}", removed->exit_code, trimmed(removed->err)));
  // Has to follow the removal, since git refuses to delete a branch that is checked out in a
  // worktree. -D deletes it even when it is unmerged.
  if (branch) {
    auto deleted = co_await run(argv("branch", "-D", "--end-of-options", *branch));
    if (deleted && !deleted->ok())
      worktree_log().warn("failed to delete worktree branch",
                          {log::kv("branch", *branch), log::kv("stderr", trimmed(deleted->err))});
  }
  if (services.db) {
    auto dropped = co_await run_blocking(*services.blocking, [&] {
      // Deletes under the canonical path, then under the path as requested, in case a row holds
      // that spelling.
      auto r = db::delete_worktree(*services.db, target.string());
      if (r) r = db::delete_worktree(*services.db, request.path);
      return r;
    });
    if (!dropped)
      worktree_log().warn("failed to delete worktree row from DB",
                          {log::kv("path", request.path), log::kv("error", dropped.error().to_string())});
  }
  co_return ServerMessage::make(sm::WorktreeRemoved{request.project_id, request.path});
}

}  // namespace wendro::daemon::git
