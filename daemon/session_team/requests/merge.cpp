// Bringing workers' branches back into the team's checked-out branch: a preview per worker
// (commits ahead, changed files, conflicts of a trial merge that leaves the working tree alone)
// and, unless it is a dry run, one merge commit per clean branch, one worker after the other.

#include <charconv>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/members/start.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "daemon/session_team/members/worker_workspace.hpp"
#include "util/platform/process/run_until_dropped.hpp"
#include "util/text/non_blank.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

// Previews and merges worker branches by running git in the team's repository. The handler finds
// the repository and hands one blocking job the whole request, which settles the target branch,
// picks the workers and treats them in turn. Each worker gets an entry in the result, and trouble
// with one is noted there without stopping the others. Trouble with the checkout itself is found
// once, before the loop, and then blocks every merge while the previews still go ahead.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// The whole text must be a number, with one leading plus allowed: "3" and "+3" give 3. Empty text,
// trailing characters such as a newline, and values too large for 64 bits give 0.
std::uint64_t count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// Everything here blocks; the handler runs it on the blocking pool.
Replies merge_workers(const Team& team, const std::string& repo, const std::optional<std::string>& run_as,
                      const client_message::TeamMerge& request) {
  auto git = [&](std::vector<std::string> args) { return run_team_git(run_as, repo, std::move(args)); };
  std::string target;
  // A name beginning with a dash is refused because git would read it as an option.
  if (request.target_branch) {
    if (request.target_branch->empty() || request.target_branch->front() == '-')
      return {server::error_reply(fmt::format("invalid target branch '{}'", *request.target_branch))};
    target = *request.target_branch;
  } else {
    auto head = git({"rev-parse", "--abbrev-ref", "HEAD"});
    if (!head) return {server::error_reply(outermost(head.error()))};
    if (!head->success || head->stdout_text.empty())
      return {server::error_reply(fmt::format("cannot determine the target branch in {}: {}", repo, head->stderr_text))};
    target = head->stdout_text;
  }
  std::vector<Uuid> workers;
  // A list in the request is taken as given. Without one, only workers with a recorded result are
  // chosen, so those still at work are left alone.
  if (request.worker_session_ids) workers = *request.worker_session_ids;
  else
    for (const auto& id : team.worker_session_ids)
      if (team.worker_results.contains(id.to_string())) workers.push_back(id);

  // Applies to the checkout, not to a worker, so it is worked out once and copied into the entries
  // below. A dry run changes nothing and skips these checks.
  std::optional<std::string> problem;
  if (!request.dry_run) {
    auto head = git({"rev-parse", "--abbrev-ref", "HEAD"});
    if (!head) problem = outermost(head.error());
    else if (head->success && head->stdout_text != target)
      problem = fmt::format("'{}' is not checked out in {} (HEAD is '{}'); check it out or pass target_branch", target, repo,
                            head->stdout_text);
    if (!problem) {
      auto status = git({"status", "--porcelain"});
      if (!status) problem = outermost(status.error());
      else if (!status->stdout_text.empty()) problem = fmt::format("{} has uncommitted changes; commit or stash first", repo);
    }
  }

  server_message::TeamMergeResult result{.team_id = team.id, .target_branch = target, .dry_run = request.dry_run};
  for (const auto& worker : workers) {
    MergePreview preview{.worker_session_id = worker};
    auto meta = team.worker_meta.find(worker.to_string());
    if (meta != team.worker_meta.end()) preview.name = meta->second.name;
    // This also catches an id in the request that the team does not know: it gets an entry with
    // this error and the loop moves on.
    if (meta == team.worker_meta.end() || !meta->second.branch) {
      preview.error = "worker has no branch (spawned before branch tracking, or its workspace is not a git worktree)";
      result.entries.push_back(std::move(preview));
      continue;
    }
    const std::string branch = *meta->second.branch;
    preview.branch = branch;
    // The check stands before the first git command that uses the stored name, so a branch outside
    // the managed ones is neither previewed nor merged.
    if (!is_worker_branch(branch)) {
      preview.error = "worker branch is not a managed Wendro team branch";
      result.entries.push_back(std::move(preview));
      continue;
    }
    // Two dots count the commits on the branch that the target lacks. The three dots in the diff
    // below compare with the common ancestor instead, so files changed only on the target since
    // the split are not listed as the worker's.
    if (auto ahead = git({"rev-list", "--count", target + ".." + branch}); ahead && ahead->success)
      preview.ahead_commits = count_of(ahead->stdout_text);
    if (auto diff = git({"diff", "--name-only", target + "..." + branch}); diff && diff->success)
      preview.changed_files = text::nonempty_lines(diff->stdout_text);
    // The trial is made against the target as it stands now, with the merges of earlier workers in
    // it. If two workers change the same line, a real run merges the first and shows a conflict
    // for the second, while a dry run can show both as clean.
    auto trial = git({"merge-tree", "--write-tree", "--name-only", target, branch});
    if (!trial) {
      preview.error = outermost(trial.error());
    } else if (trial->success) {
      preview.error = problem;
    } else {
      auto lines = lines_of(trial->stdout_text);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        auto path = std::string(text::trim_unicode_space(lines[i]));
        if (path.empty()) break;
        preview.conflicts.push_back(std::move(path));
      }
      // No conflicted path but some error text means the trial itself failed, for instance on a
      // branch that does not exist, so git's own words are reported.
      if (preview.conflicts.empty() && !trial->stderr_text.empty()) preview.error = trial->stderr_text;
      else preview.error = problem;
    }
    // A branch with nothing ahead is passed over without an error and with `merged` left unset, so
    // repeating the request does not merge it again.
    if (!request.dry_run && !preview.error && preview.conflicts.empty() && preview.ahead_commits.value > 0) {
      // The merge and its abort run to their end (or their limit) even once the request is
      // dropped: a merge ended halfway would leave the repository mid-merge.
      platform::RunStopScope unstoppable(nullptr);
      // A merge that fails is aborted before the loop goes on, since the next worker's merge needs
      // a repository with no merge in progress.
      auto merged = git({"merge", "--no-edit", "-m", "merge worker branch " + branch, branch});
      if (!merged) {
        preview.error = outermost(merged.error());
      } else if (merged->success) {
        preview.merged = true;
      } else {
        (void)git({"merge", "--abort"});
        preview.error = "merge failed: " + merged->stderr_text;
      }
    }
    result.entries.push_back(std::move(preview));
  }
  return {ServerMessage::make(std::move(result))};
}

}  // namespace

asio::awaitable<Replies> handle_team_merge(const SessionTeamServices& s, const client_message::TeamMerge& request) {
  auto team = find_team(s, request.team_id);
  if (!team) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  std::optional<std::string> repo = team->root_dir;
  // With a leader session, its working directory replaces the stored root, even when the lookup
  // finds none; the request then ends with the error below and does not fall back to the root.
  if (!team->headless && !team->leader_session_id.is_nil()) repo = session_working_dir(*s.sessions, team->leader_session_id);
  if (!repo) co_return Replies{server::error_reply("cannot locate the team's repository: the leader session is not on this node")};
  const auto run_as = team_run_as(s, team->project_id);
  // The checks' git runs end when the request is dropped (a forwarded request past its limit).
  co_return co_await platform::run_blocking_until_dropped(*s.blocking, [&] { return merge_workers(*team, *repo, run_as, request); });
}

}  // namespace wendro::daemon::session_team
