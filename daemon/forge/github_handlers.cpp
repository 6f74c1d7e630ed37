/*
 * Binds the GitHub client messages to calls on one shared service. Account saves and deletes run
 * on the blocking pool, then answer with the new account list and hand that same reply to the
 * broadcast hook when one is set. Most other kinds go through a small template that runs a plain
 * function on the pool and sends back what it returns. A failure becomes a GithubError that
 * carries the account id where it is known, so a handler always answers.
 */
#include "daemon/forge/github_handlers.hpp"

#include "daemon/forge/github_account_rules.hpp"
#include "daemon/forge/github_requests.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using daemon::server::RequestContext;

namespace {

ServerMessage error_of(const std::optional<Uuid>& id, std::string message) {
  return ServerMessage::make(sm::GithubError{id, std::nullopt, std::move(message)});
}

// Registers a request that reaches GitHub: its work runs on the blocking pool.
template <class P, class F>
void off_loop(daemon::server::HandlerTable& table, std::shared_ptr<GithubService> service, F work) {
  // The lambda holds its own reference to the service and a copy of the work function, so both
  // last as long as the table entry.
  table.on<P>([service, work](RequestContext, P& request) -> asio::awaitable<ServerMessage> {
    // Captured by reference: GCC 12 may destroy a temporary with a destructor in a co_await's
    // full expression twice. The table keeps the request alive until the reply is sent.
    co_return co_await run_blocking(*service->deps().blocking, [&] { return work(*service, request); });
  });
}

ServerMessage accounts_message(std::vector<GithubAccountConfig> accounts) {
  return ServerMessage::make(sm::GithubAccounts{std::move(accounts)});
}

}  // namespace

void add_github_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GithubService> service) {
  table.on<ClientMessageKind::ListGithubAccounts>([service](RequestContext) { return accounts_message(service->forge_accounts()); });
  // Normalizing comes before validation, so the rules judge the trimmed values and those same
  // values are saved. A refused account is answered here, before the pool is used and with nothing
  // broadcast.
  table.on<cm::SaveGithubAccount>([service](RequestContext, cm::SaveGithubAccount& request) -> asio::awaitable<ServerMessage> {
    auto account = normalize_github_account(std::move(request.account));
    if (auto ok = validate_github_account(account); !ok) co_return error_of(account.id, ok.error().message());
    // The work captures the account by reference, which holds because this coroutine stays
    // suspended, with its locals alive, until the work is done.
    auto saved = co_await run_blocking(*service->deps().blocking, [&] { return service->save_account(account); });
    if (!saved) co_return error_of(account.id, saved.error().to_string());
    auto reply = accounts_message(std::move(*saved));
    if (service->deps().broadcast) service->deps().broadcast(reply);
    co_return reply;
  });
  table.on<cm::DeleteGithubAccount>([service](RequestContext, cm::DeleteGithubAccount& request) -> asio::awaitable<ServerMessage> {
    auto id = request.id;
    auto removed = co_await run_blocking(*service->deps().blocking, [&] { return service->delete_account(id); });
    if (!removed) co_return error_of(id, removed.error().to_string());
    auto reply = accounts_message(std::move(*removed));
    if (service->deps().broadcast) service->deps().broadcast(reply);
    co_return reply;
  });
  off_loop<cm::SetGithubToken>(table, service, set_github_token);
  off_loop<cm::ImportGithubTokenFromGh>(table, service, import_github_token_from_gh);
  off_loop<cm::SetGithubApp>(table, service, set_github_app);
  off_loop<cm::CheckGithubApp>(table, service, check_github_app);
  off_loop<cm::GithubPullAction>(table, service, github_pull_action);
  off_loop<cm::GithubIssueAction>(table, service, github_issue_action);
  off_loop<cm::GithubRunAction>(table, service, github_run_action);
  off_loop<cm::GetGithubProjects>(table, service, get_github_projects);
  off_loop<cm::GetGithubRun>(table, service, get_github_run);
  off_loop<cm::ListGithubRepoIssues>(table, service, list_repo_issues);
  // An account id the service does not know is answered with an error, so that a missing account
  // is not mistaken for one with an empty snapshot.
  off_loop<cm::GetGithubSnapshot>(table, service, [](GithubService& s, const cm::GetGithubSnapshot& request) {
    if (auto found = s.forge_account(request.account_id); !found) return error_of(request.account_id, found.error().message());
    return ServerMessage::make(sm::GithubSnapshot{s.account_snapshot(request.account_id)});
  });
  off_loop<cm::RefreshGithub>(table, service, [](GithubService& s, const cm::RefreshGithub& request) {
    auto snapshot = s.refresh(request.account_id);
    if (!snapshot) return error_of(request.account_id, snapshot.error().message());
    return ServerMessage::make(sm::GithubSnapshot{std::move(*snapshot)});
  });
}

}  // namespace wendro::forge
