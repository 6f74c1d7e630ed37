/*
 * Binds each git, worktree and clone request kind to the coroutine that answers it. A small
 * template wraps such a coroutine in a table handler: the handler first checks that a blocking
 * pool exists, then moves the request into the coroutine, awaits its one message and returns it as
 * a list of one. The handlers share a single services object through the shared pointer each one
 * holds, so it lives as long as they do.
 */
#include "daemon/git/git_handlers.hpp"

#include "daemon/git/git_actions.hpp"
#include "daemon/git/git_clone.hpp"
#include "daemon/git/git_commit.hpp"
#include "daemon/git/git_history.hpp"
#include "daemon/git/git_status.hpp"
#include "daemon/git/repo_scan.hpp"
#include "daemon/git/worktrees.hpp"

namespace wendro::daemon::git {

namespace cm = client_message;
using server::RequestContext;

namespace {

// One reply per request; a node without a blocking pool cannot wait for git.
template <class P>
void serve(server::HandlerTable& table, std::shared_ptr<const GitServices> services,
           boost::asio::awaitable<ServerMessage> (*fn)(const GitServices&, P)) {
  // The captures live in the lambda object and not in the coroutine's frame, so the handler must
  // outlive each request still running through it.
  table.on<P>([services, fn](RequestContext, P& request) -> boost::asio::awaitable<Result<std::vector<ServerMessage>>> {
    if (!services->blocking) co_return fail("git requests are not served on this node: it has no blocking pool");
    std::vector<ServerMessage> replies;
    replies.push_back(co_await fn(*services, std::move(request)));
    co_return replies;
  });
}

}  // namespace

void add_git_handlers(server::HandlerTable& table, std::shared_ptr<const GitServices> services) {
  // The kind is named here and not deduced, so pairing it with a coroutine that takes another
  // request type does not compile.
  serve<cm::GitStatus>(table, services, &serve_git_status);
  serve<cm::GitDiff>(table, services, &serve_git_diff);
  serve<cm::GitStage>(table, services, &serve_git_stage);
  serve<cm::GitUnstage>(table, services, &serve_git_unstage);
  serve<cm::GitCommit>(table, services, &serve_git_commit);
  serve<cm::GitPull>(table, services, &serve_git_pull);
  serve<cm::GitPush>(table, services, &serve_git_push);
  serve<cm::GitLog>(table, services, &serve_git_log);
  serve<cm::GitRefOperation>(table, services, &serve_git_ref_operation);
  serve<cm::GitListRepos>(table, services, &serve_git_list_repos);
  serve<cm::GitRefs>(table, services, &serve_git_refs);
  serve<cm::GitCommitDetails>(table, services, &serve_git_commit_details);
  serve<cm::GitCommitDiff>(table, services, &serve_git_commit_diff);
  serve<cm::CreateWorktree>(table, services, &serve_create_worktree);
  serve<cm::CreatePullWorktree>(table, services, &serve_create_pull_worktree);
  serve<cm::ListWorktrees>(table, services, &serve_list_worktrees);
  serve<cm::RemoveWorktree>(table, services, &serve_remove_worktree);
  serve<cm::CloneProject>(table, services, &serve_clone_project);
}

}  // namespace wendro::daemon::git
