/*
 * Answers the requests that change a repository by building one git argument list each and passing
 * it to run_git_action. That function finds the folder, runs git on the blocking pool and turns
 * the outcome into a result or error message. Stage and unstage first pass their paths through
 * pathspec_args, and commit checks its message, so bad input is answered without starting git.
 * Pull and push have fixed arguments. Failures travel back as reply messages built by
 * git_action_error.
 */
#include "daemon/git/changes/actions.hpp"

#include <fmt/format.h>

#include "daemon/git/run_stop.hpp"
#include "protocol/server_message/files/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

// The enumerator's number is the index into the table, so the names must stay in the enum's order.
// A value past the end gives "Git" instead of reading outside the array.
std::string action_name(GitAction action) {
  static constexpr const char* names[] = {"Commit", "Push",       "Pull",   "Stage", "Unstage", "Checkout",
                                          "Branch", "Tag",        "CherryPick", "Revert", "Reset", "Merge",
                                          "Rebase", "Fetch",      "Reword", "Abort"};
  auto i = static_cast<std::size_t>(action);
  return i < std::size(names) ? names[i] : "Git";
}

ServerMessage git_action_error(const Uuid& project, const std::optional<std::string>& repo, GitAction action,
                               std::string message) {
  return ServerMessage::make(sm::GitActionError{project, repo, action, std::move(message)});
}

// The folder is resolved first, and a failure there is answered without running git. The arguments
// are owned by this coroutine, which lets the blocking call below refer to them while the
// coroutine is suspended.
boost::asio::awaitable<ServerMessage> run_git_action(const GitServices& services, const Uuid& project,
                                                     const std::optional<std::string>& repo, GitAction action,
                                                     std::vector<std::string> args, std::string success,
                                                     SuccessText summary) {
  auto context = resolve_git_dir(services.find_project_folder, project, repo);
  if (!context) co_return git_action_error(project, repo, action, context.error().message());
  // Push, pull and fetch talk to a remote and run as the network kind; the other actions run as a
  // local change.
  const GitRun kind = action == GitAction::Push || action == GitAction::Pull || action == GitAction::Fetch
                          ? GitRun::network
                          : GitRun::change;
  auto ran = co_await run_git_blocking(*services.blocking, [&] { return run_git(*context, args, kind); });
  if (!ran) co_return git_action_error(project, repo, action, ran.error().message());
  // git ran but reported failure. If its output offers no message, the fallback names the action
  // and code, for example "git Commit exited with code 1".
  if (!ran->ok()) {
    auto fallback = fmt::format("git {} exited with code {}", action_name(action), ran->exit_code);
    co_return git_action_error(project, repo, action, git_action_message(ran->out, ran->err, fallback));
  }
  // The summary function sees only successful output and, when given, replaces the success text
  // altogether.
  std::string message = summary ? summary(*ran) : git_action_message(ran->out, ran->err, success);
  co_return ServerMessage::make(sm::GitActionResult{project, repo, action, std::move(message)});
}

namespace {

// The paths as literal pathspecs after "--"; the refusal text when one climbs out.
Result<std::vector<std::string>> pathspec_args(std::vector<std::string> head, const std::vector<std::string>& paths) {
  // An empty selection is refused here, so git never gets the command with nothing after "--".
  if (paths.empty()) return fail("no files selected");
  // Every path is checked before any is added, so one bad path refuses the whole request and
  // nothing is staged or unstaged in part.
  for (const auto& p : paths)
    if (auto bad = check_relative_path(p)) return fail(*bad);
  head.emplace_back("--");
  for (const auto& p : paths) head.push_back(literal_pathspec(p));
  return head;
}

// Counts the lines git prints per path, so "add 'a'", "remove 'b'" and one unrelated line give 2.
// Requiring the quote after the verb keeps other text starting with "add" out of the count. A last
// line without a newline is still counted.
std::size_t staged_lines(std::string_view out) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    auto line = out.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("add '") || line.starts_with("remove '")) ++count;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

// With --ff-only git refuses a pull when the branches have diverged, so a pull request cannot
// create a merge commit or leave a merge half done.
std::vector<std::string> pull_args() { return {"pull", "--ff-only"}; }
std::vector<std::string> push_args() { return {"push"}; }

}  // namespace

// The message is a separate argument after "-m", so quotes, newlines or a leading dash in it stay
// part of the text.
std::vector<std::string> commit_args(std::string_view message, bool amend) {
  std::vector<std::string> args = argv("commit");
  if (amend) args.emplace_back("--amend");
  args.emplace_back("-m");
  args.emplace_back(text::trim_space(message));
  return args;
}

namespace {

// What `git add --verbose` staged, counted from its lines.
std::string stage_summary(const GitOutput& out) {
  // staged_lines only returns a number, so its view of the temporary converted string does not
  // outlive it.
  auto n = staged_lines(text::lossy_utf8(out.out));
  if (n == 0) return "Nothing to stage: the selected paths have no changes";
  return fmt::format("Staged {} file(s)", n);
}

}  // namespace

// The success text is left empty because stage_summary supplies it, including the case where git
// succeeds but stages nothing.
boost::asio::awaitable<ServerMessage> serve_git_stage(const GitServices& services, client_message::GitStage request) {
  auto args = pathspec_args({"add", "--verbose"}, request.paths);
  if (!args) co_return git_action_error(request.project_id, request.repo, GitAction::Stage, args.error().message());
  co_return co_await run_git_action(services, request.project_id, request.repo, GitAction::Stage, std::move(*args), "",
                                    &stage_summary);
}

boost::asio::awaitable<ServerMessage> serve_git_unstage(const GitServices& services, client_message::GitUnstage request) {
  auto args = pathspec_args({"restore", "--staged"}, request.paths);
  if (!args) co_return git_action_error(request.project_id, request.repo, GitAction::Unstage, args.error().message());
  // This counts the paths requested, not the files git restored: a single folder path counts as 1.
  auto text = fmt::format("Unstaged {} file(s)", request.paths.size());
  co_return co_await run_git_action(services, request.project_id, request.repo, GitAction::Unstage, std::move(*args),
                                    std::move(text));
}

boost::asio::awaitable<ServerMessage> serve_git_commit(const GitServices& services, client_message::GitCommit request) {
  // Trimming comes before the check, so a message of only white space is refused, for an amend as
  // well.
  std::string message(text::trim_space(request.message));
  if (message.empty())
    co_return git_action_error(request.project_id, request.repo, GitAction::Commit, "commit message cannot be empty");
  auto args = commit_args(message, request.amend);
  std::string done_text = request.amend ? "Last commit amended" : "Commit created";
  co_return co_await run_git_action(services, request.project_id, request.repo, GitAction::Commit, std::move(args),
                                    std::move(done_text));
}

boost::asio::awaitable<ServerMessage> serve_git_pull(const GitServices& services, client_message::GitPull request) {
  auto args = pull_args();
  co_return co_await run_git_action(services, request.project_id, request.repo, GitAction::Pull, std::move(args),
                                    "Pull complete");
}

boost::asio::awaitable<ServerMessage> serve_git_push(const GitServices& services, client_message::GitPush request) {
  auto args = push_args();
  co_return co_await run_git_action(services, request.project_id, request.repo, GitAction::Push, std::move(args),
                                    "Push complete");
}

}  // namespace wendro::daemon::git
