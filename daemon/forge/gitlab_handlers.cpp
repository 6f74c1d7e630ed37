/*
 * Connects the GitLab request kinds to the service. The account list is answered directly from the
 * configuration, while edits and requests on one account run on the blocking pool, with the
 * handler's coroutine waiting for the result. A successful edit is broadcast as the full new list
 * and also returned to the requester.
 */
#include "daemon/forge/gitlab_handlers.hpp"

#include "daemon/forge/gitlab_account_rules.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using daemon::server::RequestContext;

namespace {

// A request on one account: routed, then served on the blocking pool (it reaches GitLab).
template <class P>
void off_loop(daemon::server::HandlerTable& table, std::shared_ptr<GitlabService> service) {
  table.on<P>([service](RequestContext, P& request) -> asio::awaitable<ServerMessage> {
    // The copy lives in the coroutine's frame, so the reference taken by the pool's task stays
    // valid until the await ends.
    const ClientMessage message = ClientMessage::make(request);
    co_return co_await run_blocking(*service->deps().blocking, [&] { return handle_gitlab_request(*service, message); });
  });
}

ServerMessage accounts_message(std::vector<GitlabAccountConfig> accounts) {
  return ServerMessage::make(sm::GitlabAccounts{std::move(accounts)});
}

}  // namespace

void add_gitlab_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GitlabService> service) {
  table.on<ClientMessageKind::ListGitlabAccounts>([service](RequestContext) { return accounts_message(service->gitlab_accounts()); });
  table.on<cm::SaveGitlabAccount>([service](RequestContext, cm::SaveGitlabAccount& request) -> asio::awaitable<ServerMessage> {
    // Normalized before it is validated, so the rules judge the very values that will be saved.
    auto account = normalize_gitlab_account(std::move(request.account));
    if (auto ok = validate_gitlab_account(account); !ok)
      co_return ServerMessage::make(sm::GitlabError{account.id, ok.error().to_string()});
    auto saved = co_await run_blocking(*service->deps().blocking, [&] { return service->save_account(account); });
    // A new account gets its id on save_account's own copy, so a failed save of one still answers
    // with the nil id it came with.
    if (!saved) co_return ServerMessage::make(sm::GitlabError{account.id, saved.error().to_string()});
    auto reply = accounts_message(std::move(*saved));
    if (service->deps().broadcast) service->deps().broadcast(reply);
    co_return reply;
  });
  table.on<cm::DeleteGitlabAccount>([service](RequestContext, cm::DeleteGitlabAccount& request) -> asio::awaitable<ServerMessage> {
    // A copy of its own for the pool's task and for the error reply.
    auto id = request.id;
    auto removed = co_await run_blocking(*service->deps().blocking, [&] { return service->delete_account(id); });
    if (!removed) co_return ServerMessage::make(sm::GitlabError{id, removed.error().to_string()});
    auto reply = accounts_message(std::move(*removed));
    if (service->deps().broadcast) service->deps().broadcast(reply);
    co_return reply;
  });
  off_loop<cm::SetGitlabToken>(table, service);
  off_loop<cm::GetGitlabSnapshot>(table, service);
  off_loop<cm::RefreshGitlab>(table, service);
}

}  // namespace wendro::forge
