/*
 * Splits registration over the change, history and worktree groups, and gives the history group
 * one entry point. That group's handlers wrap their request in a ClientMessage and pass it to
 * serve_git_history, which finds the kind again and awaits the matching coroutine.
 */
#include "daemon/git/handlers.hpp"

#include "daemon/git/history/history.hpp"
#include "daemon/git/repo_scan.hpp"
#include "daemon/git/serving.hpp"
#include "protocol/server_message/files/git.hpp"

namespace wendro::daemon::git {

namespace cm = client_message;

boost::asio::awaitable<ServerMessage> serve_git_history(const GitServices& services, ClientMessage request) {
  if (auto* r = request.get<cm::GitLog>()) co_return co_await serve_git_log(services, std::move(*r));
  if (auto* r = request.get<cm::GitRefs>()) co_return co_await serve_git_refs(services, std::move(*r));
  if (auto* r = request.get<cm::GitListRepos>()) co_return co_await serve_git_list_repos(services, std::move(*r));
  if (auto* r = request.get<cm::GitCommitDetails>()) co_return co_await serve_git_commit_details(services, std::move(*r));
  if (auto* r = request.get<cm::GitCommitDiff>()) co_return co_await serve_git_commit_diff(services, std::move(*r));
  if (auto* r = request.get<cm::GitRefOperation>()) co_return co_await serve_git_ref_operation(services, std::move(*r));
  // Reached only when no kind above matched, so nothing has been moved out of the request and
  // debug can still print it whole.
  const std::string message = debug(request) + " is not a git history request";
  co_return server::error_reply(message);
}
void add_git_handlers(server::HandlerTable& table, std::shared_ptr<const GitServices> services) {
  serving::add_git_change_handlers(table, services);
  serving::add_git_history_handlers(table, services);
  serving::add_git_worktree_handlers(table, services);
}

}  // namespace wendro::daemon::git
