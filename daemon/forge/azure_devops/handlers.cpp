/*
 * Turns each Azure DevOps request kind into one reply message for the client that asked. Both
 * registration functions install the same coroutine, handle_routed_azure_devops_request, and
 * differ only in the routed flag they bind to it. List, save and delete branch off there first,
 * because they concern the account list; the other kinds end in serve_here, either directly or
 * through the callbacks of a ForgeRoute. Saves, deletes and served requests run on the service's
 * blocking pool while the coroutine waits, and a refusal or a failed store becomes an error reply.
 */
#include "daemon/forge/azure_devops/handlers.hpp"

#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/azure_devops/account_rules.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/cluster/secret_relay.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using daemon::server::RequestContext;
using daemon::server::RequestHandler;

namespace {

// Both registration functions loop over this list, so a kind left out of it gets neither an
// unrouted nor a routed handler. A new kind that names an account also needs its branch in
// azure_devops_request_account.
constexpr ClientMessageKind kAzureDevopsKinds[] = {
    ClientMessageKind::ListAzureDevopsAccounts, ClientMessageKind::SaveAzureDevopsAccount,
    ClientMessageKind::DeleteAzureDevopsAccount, ClientMessageKind::SetAzureDevopsToken,
    ClientMessageKind::UseAzureDevopsAzCli,     ClientMessageKind::GetAzureDevopsSnapshot,
    ClientMessageKind::RefreshAzureDevops,      ClientMessageKind::GetAzureDevopsPull,
    ClientMessageKind::AzureDevopsPullAction,   ClientMessageKind::GetAzureDevopsBuild,
    ClientMessageKind::GetAzureDevopsBuildLog,  ClientMessageKind::AzureDevopsBuildAction,
    ClientMessageKind::GetAzureDevopsWorkItem,  ClientMessageKind::GetAzureDevopsActivity,
    ClientMessageKind::AzureDevopsWorkItemAction, ClientMessageKind::AzureDevopsPluginRequest,
};

ServerMessage accounts_message(std::vector<AzureDevopsAccountConfig> accounts) {
  return ServerMessage::make(sm::AzureDevopsAccounts{std::move(accounts)});
}

// For the save and delete paths, which have only an account id to report; the middle field stays
// empty.
ServerMessage error_of(const Uuid& id, std::string message) {
  return ServerMessage::make(sm::AzureDevopsError{id, std::nullopt, std::move(message)});
}

// A stored list change: this node's clients see it, the peers get the whole list (waited for,
// so the reply follows the publication).
asio::awaitable<ServerMessage> publish_list(std::shared_ptr<AzureDevopsService> service,
                                            std::vector<AzureDevopsAccountConfig> accounts) {
  // One message serves as both broadcast and reply, so the requester and the other clients of this
  // node get the same list.
  auto reply = accounts_message(std::move(accounts));
  if (service->deps().broadcast) service->deps().broadcast(reply);
  // The peers' list is read from the stored config, not from `accounts`, which was moved into the
  // reply above.
  PeerMessage list =
      PeerMessage::make(peer_message::SyncAzureDevopsConfig{shared_forge_accounts<AzureDevopsForge>(*service->deps().config)});
  co_await publish_forge_accounts(service->nodes().peers(), std::move(list));
  co_return reply;
}

// The account is a by-value parameter, so it lives in the coroutine frame: the lambda may refer to
// it from the pool thread, and its id is still there for the error reply.
asio::awaitable<ServerMessage> save_here(std::shared_ptr<AzureDevopsService> service, AzureDevopsAccountConfig account) {
  auto saved = co_await run_blocking(*service->deps().blocking, [&] { return service->save_account(account); });
  if (!saved) co_return error_of(account.id, saved.error().to_string());
  co_return co_await publish_list(service, std::move(*saved));
}

// The stored account, when the save would move its host list and this node is outside it.
std::optional<AzureDevopsAccountConfig> moved_from_outside(const AzureDevopsService& service,
                                                           const AzureDevopsAccountConfig& account) {
  // Example: the stored hosts are A and B and the save names C. On node C this returns the stored
  // record, on node A nothing. An account not stored yet, or a node without a local id, also gives
  // nothing, and the save then goes ahead here.
  const auto local = service.nodes().local_node_id();
  auto stored = service.azure_devops_account(account.id);
  if (!stored || !local || !host_list_changes(*stored, account) || may_host(host_list(*stored), *local)) return std::nullopt;
  return *stored;
}

// `request` is held by reference across suspensions, so the caller has to keep it alive until the
// reply is there.
asio::awaitable<ServerMessage> save_account(std::shared_ptr<AzureDevopsService> service, const ClientMessage& request,
                                            bool routed) {
  // Normalised before anything else, so that the validation, the host list comparison and the
  // store all see the same record.
  auto account = normalize_azure_devops_account(request.get<cm::SaveAzureDevopsAccount>()->account);
  if (auto ok = validate_azure_devops_account(account, service->deps().endpoints.azure_devops_public); !ok)
    co_return error_of(account.id, ok.error().to_string());
  // This has to come before save_here: once the new host list is stored, the old one that decides
  // who may change it is gone.
  if (auto stored = moved_from_outside(*service, account)) {
    // Only a node of the stored host list may move the account's credential elsewhere.
    if (!routed) co_return error_of(account.id, "only a node in the account's host list may change it");
    // The target is picked from the stored host list, not from the one in the request, since the
    // nodes the request adds have no say yet. The request is forwarded as it came, without the
    // normalisation done above.
    const Uuid target = preferred_host(host_list(*stored), service->nodes().local_node_id(), service->nodes().online());
    auto refusal = [&](std::string message) { return azure_devops_error_reply(request, std::move(message)); };
    co_return co_await forward_client_request(service->nodes().cluster(), target, request, kAzureDevopsTexts, refusal);
  }
  co_return co_await save_here(service, std::move(account));
}

// `id` refers into the caller's request, which stays alive because the caller awaits this
// coroutine. No host list is consulted: the delete is stored on whichever node runs this, and the
// shortened list is then published like a saved one.
asio::awaitable<ServerMessage> delete_account(std::shared_ptr<AzureDevopsService> service, const Uuid& id) {
  auto removed = co_await run_blocking(*service->deps().blocking, [&] { return service->delete_account(id); });
  if (!removed) co_return error_of(id, removed.error().to_string());
  co_return co_await publish_list(service, std::move(*removed));
}

// Awaiting inside the coroutine, instead of handing the work off, keeps the service pointer and
// the referenced request valid while the pool thread uses them.
asio::awaitable<ServerMessage> serve_here(std::shared_ptr<AzureDevopsService> service, const ClientMessage& request) {
  co_return co_await run_blocking(*service->deps().blocking, [&] { return handle_azure_devops_request(*service, request); });
}

// The request is taken by value, so it lives in this coroutine's frame and the functions below can
// take it by reference. `service` and `routed` are read from the closure, which must therefore
// still exist when the coroutine starts to run.
RequestHandler handler_for(std::shared_ptr<AzureDevopsService> service, bool routed) {
  return [service, routed](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    auto reply = co_await handle_routed_azure_devops_request(service, request, routed);
    co_return daemon::server::send_to_client(ctx.out, reply);
  };
}

}  // namespace

// Save and delete come first because their id sits in a differently named member than the
// `account_id` the macro reads.
std::optional<Uuid> azure_devops_request_account(const ClientMessage& request) {
  if (const auto* r = request.get<cm::SaveAzureDevopsAccount>()) return r->account.id;
  if (const auto* r = request.get<cm::DeleteAzureDevopsAccount>()) return r->id;
// One test per message type. A type missing from the uses below falls through to no account, and
// the unrouted path would then skip its check for an unknown account.
#define WENDRO_ADO_ACCOUNT(Kind) \
  if (const auto* r = request.get<cm::Kind>()) return r->account_id;
  WENDRO_ADO_ACCOUNT(SetAzureDevopsToken)
  WENDRO_ADO_ACCOUNT(UseAzureDevopsAzCli)
  WENDRO_ADO_ACCOUNT(GetAzureDevopsSnapshot)
  WENDRO_ADO_ACCOUNT(RefreshAzureDevops)
  WENDRO_ADO_ACCOUNT(GetAzureDevopsPull)
  WENDRO_ADO_ACCOUNT(AzureDevopsPullAction)
  WENDRO_ADO_ACCOUNT(GetAzureDevopsBuild)
  WENDRO_ADO_ACCOUNT(GetAzureDevopsBuildLog)
  WENDRO_ADO_ACCOUNT(AzureDevopsBuildAction)
  WENDRO_ADO_ACCOUNT(GetAzureDevopsWorkItem)
  WENDRO_ADO_ACCOUNT(GetAzureDevopsActivity)
  WENDRO_ADO_ACCOUNT(AzureDevopsWorkItemAction)
  WENDRO_ADO_ACCOUNT(AzureDevopsPluginRequest)
#undef WENDRO_ADO_ACCOUNT
  return std::nullopt;
}

// The account list kinds return before any route is built: they must also work for an account this
// node does not serve, or does not know yet in the case of a first save.
asio::awaitable<ServerMessage> handle_routed_azure_devops_request(std::shared_ptr<AzureDevopsService> service,
                                                                  const ClientMessage& request, bool routed) {
  switch (request.kind) {
    case ClientMessageKind::ListAzureDevopsAccounts: co_return accounts_message(service->azure_devops_accounts());
    case ClientMessageKind::SaveAzureDevopsAccount: co_return co_await save_account(service, request, routed);
    case ClientMessageKind::DeleteAzureDevopsAccount:
      co_return co_await delete_account(service, request.get<cm::DeleteAzureDevopsAccount>()->id);
    default: break;
  }
  // The callbacks capture this frame's variables by reference. That holds because the route is
  // awaited before the function returns; `r` must not be kept beyond it.
  ForgeRoute r{.texts = kAzureDevopsTexts,
               .nodes = service->nodes(),
               .lookup = [&](const Uuid& id) -> Result<std::vector<Uuid>> {
                 // A failed account lookup is passed on as an error, so it stays distinct from an
                 // account with an empty host list.
                 auto found = service->azure_devops_account(id);
                 if (!found) return std::unexpected(std::move(found.error()));
                 return host_list(*found);
               },
               .refusal = [&](std::string message) { return azure_devops_error_reply(request, std::move(message)); },
               .local = [&]() { return serve_here(service, request); }};
  if (!routed) {
    // A peer's forward (or a standalone daemon): served here, an unknown account refused.
    if (auto id = azure_devops_request_account(request); id && !service->azure_devops_account(*id))
      co_return azure_devops_error_reply(request, "no such Azure DevOps account");
    co_return co_await serve_here(service, request);
  }
  // May be empty for a kind that names no account; the optional is passed on as it is.
  const auto account = azure_devops_request_account(request);
  co_return co_await route_forge_request(r, request, account);
}

void add_azure_devops_handlers(daemon::server::HandlerTable& table, std::shared_ptr<AzureDevopsService> service) {
  for (auto kind : kAzureDevopsKinds) table.add(kind, handler_for(service, false));
}

// Assignment overwrites a handler already in the map for the kind, so this can run after other
// entries were filled in.
void route_azure_devops_requests(std::map<ClientMessageKind, RequestHandler>& replacing,
                                 std::shared_ptr<AzureDevopsService> service) {
  for (auto kind : kAzureDevopsKinds) replacing[kind] = handler_for(service, true);
}

}  // namespace wendro::forge
