/*
 * Serves the requests that create, list and remove a project's git worktrees. Each coroutine at
 * the end hands its request to a blocking function, which resolves the project's folder and
 * account, checks the client's input, runs the git steps and answers with a result or a
 * `WorktreeError`. Both ways of creating store a database row, listing joins those rows to git's
 * own list by canonical path, and removal drops the row after git has let go of the folder. Git
 * decides the outcome: a database failure is logged and does not fail the request.
 */
#include "daemon/git/worktrees/worktrees.hpp"

#include "daemon/git/run_stop.hpp"
#include "daemon/git/worktrees/steps.hpp"

#include <fmt/format.h>

#include "daemon/db/projects/history_rows.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/server_message/files/git.hpp"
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

// Resolves symbolic links so that two spellings of one folder compare equal. A path that cannot be
// resolved, such as a worktree whose folder was deleted by hand, is only tidied as text, which
// still lets it match a record spelled the same way.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// Compares whole path pieces, not characters: with root "/p", "/p/worktrees/a" is inside, while
// "/pq" is not although its text starts with "/p". The root itself does not count. Both paths
// should be canonical already, since ".." and links are not resolved here.
bool strictly_inside(const fs::path& child, const fs::path& root) {
  if (child == root) return false;
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c)
    if (c == child.end() || *c != *r) return false;
  return c != child.end();
}

std::string trimmed(std::string_view s) { return std::string(text::trim_space(s)); }

ServerMessage worktree_error(const Uuid& project, std::string message) {
  return ServerMessage::make(sm::WorktreeError{project, std::move(message)});
}

}  // namespace

// A "worktree " line opens an entry and the lines after it fill the last one opened, so attributes
// ahead of the first entry are dropped. Other lines, such as blank separators or "detached", are
// passed over. "branch refs/heads/wt/fix" gives the branch "wt/fix". A last line without a newline
// is still read.
std::vector<ListedWorktree> parse_worktree_list(std::string_view out) {
  std::vector<ListedWorktree> list;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    auto line = out.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("worktree ")) list.push_back({std::string(line.substr(9)), std::nullopt, std::nullopt});
    else if (!list.empty() && line.starts_with("HEAD ")) list.back().head = std::string(line.substr(5));
    else if (!list.empty() && line.starts_with("branch ")) {
      auto ref = line.substr(7);
      if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
      list.back().branch = std::string(ref);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return list;
}

// Returns the complaint, or nothing when the text is fine. With "/" and "." refused, the text
// stays a single folder name below "worktrees/" and a single piece after "wt/".
std::optional<std::string> validate_short_desc(std::string_view s) {
  if (s.empty() || s.size() > 64) return "short_desc must be 1 to 64 characters";
  if (s.front() == '-' || s.front() == '.') return "short_desc may not start with '-' or '.'";
  // The cast matters: `std::isalnum` is undefined for negative values, which a plain char can hold
  // for bytes above 0x7f.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
      return "short_desc may hold only letters, digits, '-' and '_'";
  return std::nullopt;
}

// Each request runs its git steps one after another on one pool thread: every step waits for
// git anyway, and the steps share the project's folder and account.
namespace {

// The checks and the fetch come before `git worktree add`, so an early return leaves no new folder
// or branch behind.
ServerMessage create_worktree_blocking(const GitServices& services, const client_message::CreateWorktree& request) {
  auto error = [&](std::string message) { return worktree_error(request.project_id, std::move(message)); };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, std::nullopt);
  if (!context) return error(context.error().message());
  if (auto bad = validate_short_desc(request.short_desc)) return error(*bad);
  const std::string start = request.base_ref.value_or("origin/master");
  if (check_git_arg("base_ref", start)) return error("base_ref must be a branch, tag or commit");
  if (auto bad = ensure_git_repo(context->run_as, context->dir)) return error(*bad);
  // Only a start under "origin/" is fetched first; a tag, commit or local branch is used as the
  // repository has it. The fetch names just the branch, for example "main" from "origin/main", and
  // the add then reads "origin/main", so it counts on the remote's configured refspec to move that
  // ref.
  if (start.starts_with("origin/")) {
    const std::string branch = start.substr(7);
    // A branch name only: a refspec ("x:refs/heads/main") would have the fetch overwrite a
    // local branch.
    if (branch.empty() || branch.front() == '-' || !is_valid_branch_name(branch))
      return error("base_ref must name a branch after origin/");
    if (auto bad = fetch_origin_branch(context->run_as, context->dir, branch)) return error(*bad);
  }
  const std::string relative = "worktrees/" + request.short_desc;
  const std::string branch = "wt/" + request.short_desc;
  // With "-b" git refuses a branch that exists, so asking twice for "fix" fails on "wt/fix"
  // instead of taking over the earlier work.
  auto added = run_worktree_git(context->run_as, context->dir,
                                argv("worktree", "add", "-b", branch, "--", relative, start), GitRun::change);
  if (!added) return error(added.error().message());
  if (!added->ok())
    return error(fmt::format("git worktree add failed (code {}): {}", added->exit_code, trimmed(added->err)));
  const fs::path folder = context->dir / relative;
  const std::string sha = worktree_head_sha(context->run_as, folder);
  // A new worktree starts with its base and head on the same commit, hence `sha` twice. Both are
  // empty when git could not tell the commit; the request succeeds all the same.
  WorktreeInfo info{folder.string(), request.project_id, branch, sha, sha, false, std::nullopt, Timestamp::now()};
  // The row must be stored before the reply is built, because the reply moves `info` away.
  persist_worktree(services.db, info);
  return ServerMessage::make(sm::WorktreeCreated{std::move(info)});
}

// For number 7 without a source branch, the refspec is "+refs/pull/7/head:refs/wendro/pr-7"; the
// worktree is then "worktrees/pr-7" on the branch "wt/pr-7". Fetching into a ref of its own leaves
// the project's branches alone.
ServerMessage create_pull_worktree_blocking(const GitServices& services,
                                            const client_message::CreatePullWorktree& request) {
  auto error = [&](std::string message) { return worktree_error(request.project_id, std::move(message)); };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, std::nullopt);
  if (!context) return error(context.error().message());
  if (request.number == 0) return error("pull request number must be positive");
  std::string source = fmt::format("refs/pull/{}/head", request.number);
  if (request.source_branch) {
    std::string_view name = *request.source_branch;
    // The length test leaves a bare "refs/heads/", exactly 11 bytes, unstripped, and the name
    // check then refuses it for its trailing slash.
    if (name.size() > 11 && name.starts_with("refs/heads/")) name.remove_prefix(11);
    if (!is_valid_branch_name(name)) return error(fmt::format("'{}' is not a valid branch name", name));
    source = fmt::format("refs/heads/{}", name);
  }
  if (auto bad = ensure_git_repo(context->run_as, context->dir)) return error(*bad);
  const std::string local = fmt::format("refs/wendro/pr-{}", request.number);
  // The leading plus moves the local ref along a pull request that was pushed over.
  if (auto bad = fetch_origin_branch(context->run_as, context->dir, fmt::format("+{}:{}", source, local)))
    return error(fmt::format("pull request #{}: {}", request.number, *bad));
  const std::string relative = fmt::format("worktrees/pr-{}", request.number);
  const std::string branch = fmt::format("wt/pr-{}", request.number);
  const fs::path folder = context->dir / relative;
  // With an error code, `fs::exists` answers false instead of throwing, and the request goes on to
  // `git worktree add`. In a linked worktree ".git" is a file, which counts as well.
  std::error_code ec;
  // An earlier checkout of the same pull request is reset to the fetched commit in place.
  const bool again = fs::exists(folder / ".git", ec);
  // "-B" moves the branch if it exists, so a "wt/pr-7" left from a worktree since removed does not
  // stop the new one. The checkout must run in the worktree's folder, the add in the project's.
  auto moved = again ? run_worktree_git(context->run_as, folder, argv("checkout", "-B", branch, local), GitRun::change)
                     : run_worktree_git(context->run_as, context->dir,
                                        argv("worktree", "add", "-B", branch, "--", relative, local), GitRun::change);
  if (!moved) return error(moved.error().message());
  if (!moved->ok())
    return error(fmt::format("{} failed (code {}): {}", again ? "git checkout" : "git worktree add", moved->exit_code,
                             trimmed(moved->err)));
  const std::string sha = worktree_head_sha(context->run_as, folder);
  // Asked from git rather than assumed false: a checkout in place carries over uncommitted edits
  // that do not conflict.
  const bool dirty = worktree_is_dirty(context->run_as, folder);
  WorktreeInfo info{folder.string(), request.project_id, branch, sha, sha, dirty, std::nullopt, Timestamp::now()};
  persist_worktree(services.db, info);
  return ServerMessage::make(sm::WorktreeCreated{std::move(info)});
}

// Git's list decides which worktrees appear; a stored row only adds its base commit, creation time
// and team. A row without a worktree in git is therefore not shown.
ServerMessage list_worktrees_blocking(const GitServices& services, const client_message::ListWorktrees& request) {
  auto error = [&](std::string message) { return worktree_error(request.project_id, std::move(message)); };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, std::nullopt);
  if (!context) return error(context.error().message());
  auto listed = run_worktree_git(context->run_as, context->dir, argv("worktree", "list", "--porcelain"));
  if (!listed) return error(listed.error().message());
  if (!listed->ok()) {
    // A project folder without git is an ordinary case for a listing, so it gets an empty list
    // where creating a worktree gives an error.
    if (listed->err.find("not a git repository") != std::string::npos)
      return ServerMessage::make(sm::WorktreeList{request.project_id, {}});
    return error(fmt::format("git worktree list failed (code {}): {}", listed->exit_code, trimmed(listed->err)));
  }
  // Keyed by canonical path once, up front, so that matching an entry below does not resolve each
  // row's path again.
  std::vector<std::pair<fs::path, db::WorktreeRow>> records;
  if (services.db) {
    auto loaded = db::list_project_worktrees(*services.db, request.project_id.to_string());
    if (!loaded)
      worktree_log().warn("failed to load worktree records; listing without them",
                          {log::kv("project_id", request.project_id.to_string()),
                           log::kv("error", loaded.error().to_string())});
    else
      for (auto& row : *loaded) records.emplace_back(canonical_or_same(row.path), std::move(row));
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
    // A stand-by for worktrees without a row, such as ones made by hand: they show the time of
    // this listing and no base commit.
    info.created_at = Timestamp::now();
    for (const auto& [key, row] : records)
      if (key == path) {
        info.base_sha = row.base_sha;
        info.created_at = row.created_at;
        // A team id that does not parse is left out, and the worktree is still listed.
        if (row.team_id)
          if (auto team = Uuid::parse(*row.team_id)) info.team_id = *team;
        break;
      }
    info.dirty = worktree_is_dirty(context->run_as, path);
    out.push_back(std::move(info));
  }
  return ServerMessage::make(sm::WorktreeList{request.project_id, std::move(out)});
}

// The order matters: the branch is looked up while git still lists the worktree, and deleted after
// the folder is gone, since git refuses to delete a branch that is checked out.
ServerMessage remove_worktree_blocking(const GitServices& services, const client_message::RemoveWorktree& request) {
  auto error = [&](std::string message) { return worktree_error(request.project_id, std::move(message)); };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, std::nullopt);
  if (!context) return error(context.error().message());
  const fs::path target = canonical_or_same(request.path);
  // Guards against a path outside the project and against the project folder itself. Both sides
  // are canonical, so neither ".." nor a link can lead out unnoticed.
  if (!strictly_inside(target, canonical_or_same(context->dir)))
    return error("path is not a worktree inside this project");
  auto run = [&](std::vector<std::string> args) {
    return run_worktree_git(context->run_as, context->dir, args, GitRun::change);
  };
  // Stays empty when the listing fails or the worktree is detached; the removal then goes ahead
  // and no branch is deleted.
  std::optional<std::string> branch;
  if (auto listed = run(argv("worktree", "list", "--porcelain")); listed && listed->ok())
    for (const auto& entry : parse_worktree_list(listed->out))
      if (canonical_or_same(entry.path) == target) {
        branch = entry.branch;
        break;
      }
  std::vector<std::string> remove = argv("worktree", "remove");
  // Without this flag git refuses to remove a worktree with modified or untracked files, and the
  // client receives that refusal.
  if (request.force) remove.emplace_back("--force");
  remove.emplace_back("--");
  remove.push_back(request.path);
  auto removed = run(std::move(remove));
  if (!removed) return error(removed.error().message());
  if (!removed->ok())
    return error(fmt::format("git worktree remove failed (code {}): {}", removed->exit_code, trimmed(removed->err)));
  // "-D" deletes the branch even when it is unmerged, so commits held by it alone lose their name.
  // The worktree is already gone, so a refusal here is logged and the request still succeeds.
  if (branch) {
    auto deleted = run(argv("branch", "-D", "--end-of-options", *branch));
    if (deleted && !deleted->ok())
      worktree_log().warn("failed to delete worktree branch",
                          {log::kv("branch", *branch), log::kv("stderr", trimmed(deleted->err))});
  }
  if (services.db) {
    // The row was stored under the path as made; a client may name it in its canonical form.
    auto dropped = db::delete_worktree(*services.db, request.path);
    // Skipped when the first delete failed, so that its error is the one logged.
    if (dropped && target.string() != request.path) dropped = db::delete_worktree(*services.db, target.string());
    if (!dropped)
      worktree_log().warn("failed to delete worktree row from DB",
                          {log::kv("path", request.path), log::kv("error", dropped.error().to_string())});
  }
  return ServerMessage::make(sm::WorktreeRemoved{request.project_id, request.path});
}

}  // namespace

// The lambda refers to the coroutine's own copy of the request, so the frame has to live until the
// blocking work returns; the `co_await` sees to that. `services` is a reference and must outlive
// the call. The other three work the same way.
boost::asio::awaitable<ServerMessage> serve_create_worktree(const GitServices& services,
                                                            client_message::CreateWorktree request) {
  co_return co_await run_git_blocking(*services.blocking, [&] { return create_worktree_blocking(services, request); });
}

boost::asio::awaitable<ServerMessage> serve_create_pull_worktree(const GitServices& services,
                                                                 client_message::CreatePullWorktree request) {
  co_return co_await run_git_blocking(*services.blocking,
                                  [&] { return create_pull_worktree_blocking(services, request); });
}

boost::asio::awaitable<ServerMessage> handle_list_worktrees(const GitServices& services,
                                                           client_message::ListWorktrees request) {
  co_return co_await run_git_blocking(*services.blocking, [&] { return list_worktrees_blocking(services, request); });
}

boost::asio::awaitable<ServerMessage> serve_remove_worktree(const GitServices& services,
                                                            client_message::RemoveWorktree request) {
  co_return co_await run_git_blocking(*services.blocking, [&] { return remove_worktree_blocking(services, request); });
}

}  // namespace wendro::daemon::git
