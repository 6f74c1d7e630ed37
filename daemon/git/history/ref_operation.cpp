// The reference operations of one repository (checkout, branches, tags, cherry-pick, revert,
// reset, merge, rebase, fetch, reword, abort): each checked and planned as one git run, then
// run and answered with what it did. The checks of names and of an operation under way are in
// git_history.cpp.

#include "daemon/git/history/history.hpp"
#include "daemon/git/run_stop.hpp"

#include <fmt/format.h>

#include "daemon/git/changes/actions.hpp"
#include "daemon/git/history/support.hpp"
#include "daemon/git/run_stop.hpp"
#include "protocol/server_message/files/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

// One operation turned into a single git command before anything is changed. A branch of
// `serve_git_ref_operation` fills in `args` and `summary` only after its checks pass; `summary`
// becomes the reply once git exits with success.
struct RefPlan {
  GitAction action{};
  std::vector<std::string> args;
  std::string summary;
  // Set for merge and rebase, which also succeed when there is nothing to do; the output then
  // decides whether `summary` would be true.
  bool check_up_to_date = false;
};

using Check = std::optional<std::string>;

}  // namespace

// The table is read by position, so its order must follow the alternatives of the request variant:
// index 1, 2 and 3 are all reported as Branch, 4 and 5 as Tag, 13 as Abort. Reordering or
// inserting an alternative without the same change here would label replies with the wrong action.
// An index past the end, such as 14, also gives Abort.
GitAction ref_op_action(std::size_t index) {
  static constexpr GitAction actions[] = {GitAction::Checkout,   GitAction::Branch, GitAction::Branch, GitAction::Branch,
                                          GitAction::Tag,        GitAction::Tag,    GitAction::CherryPick,
                                          GitAction::Revert,     GitAction::Reset,  GitAction::Merge,
                                          GitAction::Rebase,     GitAction::Fetch,  GitAction::Reword,
                                          GitAction::Abort};
  return index < std::size(actions) ? actions[index] : GitAction::Abort;
}

namespace {

std::string reset_mode_word(GitResetMode mode) {
  switch (mode) {
    case GitResetMode::Soft: return "soft";
    case GitResetMode::Mixed: return "mixed";
    case GitResetMode::Hard: return "hard";
  }
  // Reached only by a value outside the three enumerators; mixed is also what git does when no
  // mode is given.
  return "mixed";
}

// Whether `git remote` printed the name on a line of its own.
bool lists_remote(std::string_view names, std::string_view remote) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = names.find('\n', start);
    // For "origin\nfork\n" the lines are "origin", "fork" and an empty last one. Whole lines are
    // compared, so "orig" does not match "origin".
    std::string_view line = names.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim_space(line) == remote) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Merge and rebase word this differently ("Already up to date", "Current branch main is up to
// date"), so both phrases are looked for, in both output streams.
bool tells_up_to_date(std::string_view out, std::string_view err) {
  for (std::string_view s : {out, err})
    if (s.find("Already up to date") != std::string_view::npos || s.find("is up to date") != std::string_view::npos)
      return true;
  return false;
}

}  // namespace

// Resolves the repository, checks the request's values, builds a `RefPlan` and runs it, leaving
// early with an error reply at the first failure. The request is taken by value, so it lives in
// the coroutine frame across the suspensions; `services` is only a reference and must outlive the
// whole call.
boost::asio::awaitable<ServerMessage> serve_git_ref_operation(const GitServices& services,
                                                              client_message::GitRefOperation request) {
  using Op = GitRefOp;
  const auto& op = request.op.v;
  const GitAction action = ref_op_action(op.index());
  auto error = [&](std::string message) {
    return git_action_error(request.project_id, request.repo, action, std::move(message));
  };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
  if (!context) co_return error(context.error().message());
  // Git blocks, so it runs through `services.blocking` and the coroutine awaits the result. The
  // arguments move into the job, while `context` is captured by reference, which holds because
  // callers await the job while the frame is alive.
  auto run = [&](std::vector<std::string> args, GitRun kind = GitRun::read) {
    return run_git_blocking(*services.blocking,
                        [&context, args = std::move(args), kind] { return run_git(*context, args, kind); });
  };
  // `name` is passed on by reference, so it must refer to something that outlives the await; the
  // callers pass fields of `request`.
  auto check_branch = [&](const std::string& name) {
    return run_git_blocking(*services.blocking, [&context, &name] { return check_branch_name(*context, name); });
  };
  auto check_tag = [&](const std::string& name) {
    return run_git_blocking(*services.blocking, [&context, &name] { return check_tag_name(*context, name); });
  };
  // Cherry-pick and revert take a commit id only, so a branch name or a range is turned down here
  // without starting git.
  auto check_hash = [](const std::string& hash) -> Check {
    if (!is_commit_hash(hash)) return "invalid commit id: " + hash;
    return std::nullopt;
  };

  RefPlan plan;
  plan.action = action;
  if (const auto* o = std::get_if<Op::Checkout>(&op)) {
    if (auto bad = check_git_arg("revision", o->rev)) co_return error(*bad);
    // The closing "--" tells git that what precedes it is a revision. Without it, a word that
    // names a file but no revision would make checkout restore that file, discarding its unstaged
    // edits.
    plan.args = argv("checkout", o->rev, "--");
    plan.summary = "Checked out " + short_commit_id(o->rev);
  } else if (const auto* o = std::get_if<Op::CreateBranch>(&op)) {
    if (auto bad = co_await check_branch(o->name)) co_return error(*bad);
    if (auto bad = check_git_arg("start point", o->start)) co_return error(*bad);
    if (o->checkout) {
      plan.args = argv("checkout", "-b", o->name, o->start, "--");
      plan.summary = "Created and checked out branch " + o->name;
    } else {
      // After "--end-of-options" git reads the remaining words as plain arguments, even one that
      // begins with a dash. The checkout form above ends with "--" instead, to keep the start
      // point from being read as a path.
      plan.args = argv("branch", "--end-of-options", o->name, o->start);
      plan.summary = "Created branch " + o->name;
    }
  } else if (const auto* o = std::get_if<Op::RenameBranch>(&op)) {
    if (auto bad = co_await check_branch(o->name)) co_return error(*bad);
    if (auto bad = co_await check_branch(o->new_name)) co_return error(*bad);
    plan.args = argv("branch", "-m", "--end-of-options", o->name, o->new_name);
    plan.summary = fmt::format("Renamed branch {} to {}", o->name, o->new_name);
  } else if (const auto* o = std::get_if<Op::DeleteBranch>(&op)) {
    if (auto bad = co_await check_branch(o->name)) co_return error(*bad);
    // With "-d" git refuses to delete a branch whose commits are not merged; "-D" deletes it
    // regardless.
    plan.args = argv("branch", o->force ? "-D" : "-d", "--end-of-options", o->name);
    plan.summary = "Deleted branch " + o->name;
  } else if (const auto* o = std::get_if<Op::CreateTag>(&op)) {
    if (auto bad = co_await check_tag(o->name)) co_return error(*bad);
    if (auto bad = check_git_arg("tag target", o->target)) co_return error(*bad);
    // A message of nothing but spaces counts as none: "  " trims to "" and gives a lightweight
    // tag, while "v1 " gives an annotated tag with the message "v1".
    const std::string message = o->message ? std::string(text::trim_space(*o->message)) : "";
    if (!message.empty()) plan.args = argv("tag", "-a", "-m", message, "--end-of-options", o->name, o->target);
    else plan.args = argv("tag", "--end-of-options", o->name, o->target);
    plan.summary = "Created tag " + o->name;
  } else if (const auto* o = std::get_if<Op::DeleteTag>(&op)) {
    if (auto bad = co_await check_tag(o->name)) co_return error(*bad);
    plan.args = argv("tag", "-d", "--end-of-options", o->name);
    plan.summary = "Deleted tag " + o->name;
  } else if (const auto* o = std::get_if<Op::CherryPick>(&op)) {
    if (auto bad = check_hash(o->hash)) co_return error(*bad);
    plan.args = argv("cherry-pick", "--end-of-options", o->hash);
    plan.summary = "Cherry-picked " + short_commit_id(o->hash);
  } else if (const auto* o = std::get_if<Op::Revert>(&op)) {
    if (auto bad = check_hash(o->hash)) co_return error(*bad);
    // Without "--no-edit" git could open an editor for the commit message and wait on it; the
    // merge below passes it for the same reason.
    plan.args = argv("revert", "--no-edit", "--end-of-options", o->hash);
    plan.summary = "Reverted " + short_commit_id(o->hash);
  } else if (const auto* o = std::get_if<Op::Reset>(&op)) {
    if (auto bad = check_git_arg("reset target", o->target)) co_return error(*bad);
    const std::string mode = reset_mode_word(o->mode);
    // Builds the option from the word, so Soft becomes "--soft". As with checkout, the final "--"
    // keeps the target from being taken for a path.
    plan.args = argv("reset", "--" + mode, o->target, "--");
    plan.summary = fmt::format("Reset to {} ({})", short_commit_id(o->target), mode);
  } else if (const auto* o = std::get_if<Op::Merge>(&op)) {
    if (auto bad = check_git_arg("revision", o->rev)) co_return error(*bad);
    plan.args = argv("merge", "--no-edit", "--end-of-options", o->rev);
    plan.summary = "Merged " + short_commit_id(o->rev);
    plan.check_up_to_date = true;
  } else if (const auto* o = std::get_if<Op::Rebase>(&op)) {
    if (auto bad = check_git_arg("rebase target", o->onto)) co_return error(*bad);
    plan.args = argv("rebase", "--end-of-options", o->onto);
    plan.summary = "Rebased onto " + short_commit_id(o->onto);
    plan.check_up_to_date = true;
  } else if (const auto* o = std::get_if<Op::Fetch>(&op)) {
    // No remote means all of them, and "--prune" also drops remote-tracking branches that are gone
    // on the other side. The named form below does not ask for pruning.
    if (!o->remote) {
      plan.args = argv("fetch", "--all", "--prune");
      plan.summary = "Fetched all remotes";
    } else {
      if (auto bad = check_git_arg("remote", *o->remote)) co_return error(*bad);
      // `git fetch` accepts an address or a path where a remote's name goes, so the name must
      // first be found in the output of `git remote`; anything else is refused before the network
      // is used.
      auto args2 = argv("remote");
      auto listed = co_await run(std::move(args2));
      if (!listed) co_return error(listed.error().message());
      // Two failures are told apart: the test before this one catches a run that gave no output to
      // read, this one a git that ran and reported an error.
      if (!listed->ok()) co_return error("git remote failed: " + git_failure_detail(listed->out, listed->err, "git exited"));
      const std::string names = text::lossy_utf8(listed->out);
      if (!lists_remote(names, *o->remote)) co_return error("no remote named " + *o->remote);
      plan.args = argv("fetch", "--end-of-options", *o->remote);
      plan.summary = "Fetched " + *o->remote;
    }
  } else if (const auto* o = std::get_if<Op::Reword>(&op)) {
    const std::string message(text::trim_space(o->message));
    if (message.empty()) co_return error("commit message cannot be empty");
    // "--amend" with "--only" and no paths replaces the message and leaves staged changes out of
    // the commit; without "--only" they would be folded into it.
    plan.args = argv("commit", "--amend", "--only", "-m", message);
    plan.summary = "Reworded the last commit";
  } else {
    // The operation under way, from the files git keeps while it runs.
    auto probed = co_await run_git_blocking(*services.blocking, [&context] { return probe_in_progress(*context); });
    if (!probed) co_return error(probed.error().message());
    const std::optional<std::string> word = *probed;
    if (!word) co_return error("nothing to abort");
    // The word found by the probe is also git's subcommand, so "cherry-pick" runs `git cherry-pick
    // --abort`.
    plan.args = argv(*word, "--abort");
    plan.summary = "Aborted the " + *word;
  }

  // Only a fetch talks to another host; the remaining actions change the repository itself, so
  // they must not use the default kind `read`.
  const GitRun kind = action == GitAction::Fetch ? GitRun::network : GitRun::change;
  auto ran = co_await run(plan.args, kind);
  if (!ran) co_return error(ran.error().message());
  if (!ran->ok())
    co_return error(git_failure_detail(ran->out, ran->err, fmt::format("git exited with code {}", ran->exit_code)));
  std::string message = plan.summary;
  if (plan.check_up_to_date) {
    // The converted output is a temporary, but it lives until the condition has been evaluated, so
    // the view passed here stays valid.
    if (tells_up_to_date(text::lossy_utf8(ran->out), ran->err)) message = "Already up to date";
  }
  co_return ServerMessage::make(sm::GitActionResult{request.project_id, request.repo, action, std::move(message)});
}

}  // namespace wendro::daemon::git
