/*
 * Registers the Azure DevOps request kinds in the daemon's handler table and ties them to one
 * shared service. The account list is answered directly from the configuration, while saving and
 * deleting run on the blocking pool and on success also broadcast the new list. The remaining
 * kinds share one road: the request is wrapped in a ClientMessage and handed to
 * handle_azure_devops_request on the pool. Each handler holds the service by shared_ptr and so
 * keeps it alive.
 */
#include "daemon/forge/azure_devops_handlers.hpp"

#include "daemon/forge/azure_devops_account_rules.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using daemon::server::RequestContext;

namespace {

// A request on one account, served on the blocking pool (it reaches Azure DevOps).
template <class P>
void off_loop(daemon::server::HandlerTable& table, std::shared_ptr<AzureDevopsService> service) {
  table.on<P>([service](RequestContext, P& request) -> asio::awaitable<ServerMessage> {
    // The message lives in the coroutine's frame, which stays in place while the pool works, so
    // the lambda may capture it by reference. The pool pointer is used untested and has to be set
    // before requests arrive.
    const ClientMessage message = ClientMessage::make(request);
    co_return co_await run_blocking(*service->deps().blocking, [&] { return handle_azure_devops_request(*service, message); });
  });
}

ServerMessage accounts_message(std::vector<AzureDevopsAccountConfig> accounts) {
  return ServerMessage::make(sm::AzureDevopsAccounts{std::move(accounts)});
}

ServerMessage error_of(const Uuid& id, std::string message) {
  return ServerMessage::make(sm::AzureDevopsError{id, std::nullopt, std::move(message)});
}

}  // namespace

void add_azure_devops_handlers(daemon::server::HandlerTable& table, std::shared_ptr<AzureDevopsService> service) {
  table.on<ClientMessageKind::ListAzureDevopsAccounts>(
      [service](RequestContext) { return accounts_message(service->azure_devops_accounts()); });
  table.on<cm::SaveAzureDevopsAccount>([service](RequestContext, cm::SaveAzureDevopsAccount& request) -> asio::awaitable<ServerMessage> {
    // Normalised before it is checked, so that the form validated is the form saved. The request's
    // own account has been moved from after this.
    auto account = normalize_azure_devops_account(std::move(request.account));
    if (auto ok = validate_azure_devops_account(account, service->deps().endpoints.azure_devops_public); !ok)
      co_return error_of(account.id, ok.error().to_string());
    auto saved = co_await run_blocking(*service->deps().blocking, [&] { return service->save_account(account); });
    // save_account gives a new id only to its own copy, so the error goes back with the id the
    // account had here.
    if (!saved) co_return error_of(account.id, saved.error().to_string());
    auto reply = accounts_message(std::move(*saved));
    // The callback may be unset; the caller then still gets the list as its reply.
    if (service->deps().broadcast) service->deps().broadcast(reply);
    co_return reply;
  });
  table.on<cm::DeleteAzureDevopsAccount>([service](RequestContext, cm::DeleteAzureDevopsAccount& request) -> asio::awaitable<ServerMessage> {
    // Taken out of the request once, as both the work on the pool and the error reply need it.
    auto id = request.id;
    auto removed = co_await run_blocking(*service->deps().blocking, [&] { return service->delete_account(id); });
    if (!removed) co_return error_of(id, removed.error().to_string());
    auto reply = accounts_message(std::move(*removed));
    if (service->deps().broadcast) service->deps().broadcast(reply);
    co_return reply;
  });
  // off_loop treats these kinds alike, so whatever sets one apart is decided behind
  // handle_azure_devops_request.
  off_loop<cm::SetAzureDevopsToken>(table, service);
  off_loop<cm::UseAzureDevopsAzCli>(table, service);
  off_loop<cm::GetAzureDevopsSnapshot>(table, service);
  off_loop<cm::RefreshAzureDevops>(table, service);
  off_loop<cm::AzureDevopsPullAction>(table, service);
  off_loop<cm::AzureDevopsPluginRequest>(table, service);
  off_loop<cm::GetAzureDevopsPull>(table, service);
  off_loop<cm::GetAzureDevopsBuild>(table, service);
  off_loop<cm::GetAzureDevopsWorkItem>(table, service);
  off_loop<cm::GetAzureDevopsActivity>(table, service);
  off_loop<cm::GetAzureDevopsBuildLog>(table, service);
  off_loop<cm::AzureDevopsBuildAction>(table, service);
  off_loop<cm::AzureDevopsWorkItemAction>(table, service);
}

}  // namespace wendro::forge
