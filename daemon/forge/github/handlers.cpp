/*
 * Answers GitHub requests from clients and from other nodes, deciding for each whether this node
 * does the work or passes it on. Both entry points register the same kinds with one handler that
 * differs in a flag: routed requests may travel to a node that hosts the account, unrouted ones
 * are handled as having arrived. Listing, saving, deleting and copying an app have their own
 * paths; the rest go to the account service through run_blocking. Saves and deletes store first,
 * then publish the new list to clients and peers, then reply.
 */
#include "daemon/forge/github/handlers.hpp"

#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/cluster/routing.hpp"
#include "daemon/forge/cluster/secret_relay.hpp"
#include "daemon/forge/github/account_rules.hpp"
#include "daemon/forge/github/requests/account_service.hpp"
#include "daemon/forge/github/requests/replies.hpp"
#include "daemon/forge/github/requests/requests.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using daemon::server::RequestContext;
using daemon::server::RequestHandler;

namespace {

// The GitHub kinds served here; `get_project_repos` and `create_pull_worktree` are served with
// the projects and worktrees.
constexpr ClientMessageKind kGithubKinds[] = {
    ClientMessageKind::ListGithubAccounts, ClientMessageKind::SaveGithubAccount,   ClientMessageKind::DeleteGithubAccount,
    ClientMessageKind::SetGithubToken,     ClientMessageKind::ImportGithubTokenFromGh,
    ClientMessageKind::CreateGithubAppFromManifest, ClientMessageKind::SetGithubApp, ClientMessageKind::CheckGithubApp,
    ClientMessageKind::CopyGithubApp,      ClientMessageKind::GetGithubSnapshot,   ClientMessageKind::RefreshGithub,
    ClientMessageKind::GetGithubPull,      ClientMessageKind::GithubPullAction,    ClientMessageKind::GetGithubCheckLog,
    ClientMessageKind::GetGithubIssue,     ClientMessageKind::ListGithubRepoIssues, ClientMessageKind::GithubIssueAction,
    ClientMessageKind::GetGithubRun,       ClientMessageKind::GithubRunAction,     ClientMessageKind::GetGithubProjects,
    ClientMessageKind::GetGithubProjectBoard, ClientMessageKind::GithubProjectItemMove,
};

// Gives the router the nodes for an account; a failed lookup is passed on as the error, so it
// stays distinct from an account with an empty list.
Result<std::vector<Uuid>> hosts_of(const GithubService& service, const Uuid& id) {
  auto found = service.forge_account(id);
  if (!found) return std::unexpected(std::move(found.error()));
  return host_list(*found);
}

}  // namespace

// The work captures the request by reference, and the parameter is itself a reference, so the
// caller must keep the request alive until the reply is there.
asio::awaitable<ServerMessage> handle_forwarded_github_request(std::shared_ptr<GithubService> service, const ClientMessage& request) {
  co_return co_await run_blocking(*service->deps().blocking, [&] { return github_account_service(*service, request); });
}

namespace {

asio::awaitable<ServerMessage> serve_here(std::shared_ptr<GithubService> service, const ClientMessage& request) {
  co_return co_await handle_forwarded_github_request(std::move(service), request);
}

// The callbacks refer to this coroutine's parameters. That holds because the route is awaited
// here, which keeps the frame alive until routing ends; handing the route to something that
// outlives this call would leave them dangling.
asio::awaitable<ServerMessage> route(std::shared_ptr<GithubService> service, const ClientMessage& request,
                                     std::optional<Uuid> account_id) {
  ForgeRoute r{.texts = kGithubTexts,
               .nodes = service->nodes(),
               .lookup = [&](const Uuid& id) { return hosts_of(*service, id); },
               .refusal = [&](std::string message) { return github_error_reply(request, std::move(message)); },
               .local = [&]() { return serve_here(service, request); }};
  co_return co_await route_forge_request(r, request, account_id);
}

// A stored list change: this node's clients see it, the peers get the whole list (waited for,
// so the reply follows the publication).
asio::awaitable<void> publish(std::shared_ptr<GithubService> service, const ServerMessage& reply) {
  // The broadcast callback is optional; without one only the peers are told.
  if (service->deps().broadcast) service->deps().broadcast(reply);
  // Built from the configuration as it stands now, so callers publish only after their change has
  // been stored.
  PeerMessage list = PeerMessage::make(peer_message::SyncGithubConfig{shared_forge_accounts<GithubForge>(*service->deps().config)});
  co_await publish_forge_accounts(service->nodes().peers(), std::move(list));
}

ServerMessage list_forge_accounts(const GithubService& service) {
  return ServerMessage::make(sm::GithubAccounts{service.forge_accounts()});
}

// Expects an account already normalized and validated. A failed save returns before publishing, so
// neither clients nor peers hear of it. On success one message serves as both the broadcast and
// the reply, and the requester sees the same list as the others.
asio::awaitable<ServerMessage> save_forge_account_locally(std::shared_ptr<GithubService> service, const ClientMessage& request,
                                                          GithubAccountConfig account) {
  auto saved = co_await run_blocking(*service->deps().blocking, [&] { return service->save_account(account); });
  if (!saved) co_return github_error_reply(request, saved.error().to_string());
  auto reply = ServerMessage::make(sm::GithubAccounts{std::move(*saved)});
  co_await publish(service, reply);
  co_return reply;
}

// The stored account, when the save would move its host list and this node is outside it.
std::optional<GithubAccountConfig> moved_from_outside(const GithubService& service, const GithubAccountConfig& account) {
  const auto local = service.nodes().local_node_id();
  auto stored = service.forge_account(account.id);
  // A new account, a node without an id, an unchanged host list or a node inside the stored list
  // gives nullopt, and the save may go ahead here. With stored hosts A and B, node C saving the
  // list A and C gets the stored account back; C changing other fields only does not.
  if (!stored || !local || !host_list_changes(*stored, account) || may_host(host_list(*stored), *local)) return std::nullopt;
  return *stored;
}

// A client's save: one that moves the host list, received outside it, goes to the account's
// serving node (only a node of the stored host list may move the account's token elsewhere).
asio::awaitable<ServerMessage> save_forge_account(std::shared_ptr<GithubService> service, const ClientMessage& request) {
  // Checked before the choice of node, so a malformed account is refused here without a trip to
  // another one.
  auto account = normalize_github_account(request.get<cm::SaveGithubAccount>()->account);
  if (auto ok = validate_github_account(account); !ok) co_return github_error_reply(request, ok.error().message());
  if (auto stored = moved_from_outside(*service, account)) {
    // The target is chosen from the stored account, not the submitted one: the new list may name
    // nodes that do not hold the account yet.
    const Uuid target = service->preferred_host(*stored);
    auto refusal = [&](std::string message) { return github_error_reply(request, std::move(message)); };
    // The original request is sent, not the normalized account, which is why the receiving side
    // normalizes and validates again.
    co_return co_await forward_client_request(service->nodes().cluster(), target, request, kGithubTexts, refusal);
  }
  co_return co_await save_forge_account_locally(service, request, std::move(account));
}

}  // namespace

// The receiving end of a forwarded save. It applies the same test as the sending side but refuses
// instead of forwarding, so a save makes at most one hop and two nodes with differing host lists
// cannot pass it back and forth.
asio::awaitable<ServerMessage> serve_forwarded_account_save(std::shared_ptr<GithubService> service, const ClientMessage& request) {
  auto account = normalize_github_account(request.get<cm::SaveGithubAccount>()->account);
  if (auto ok = validate_github_account(account); !ok) co_return github_error_reply(request, ok.error().message());
  if (moved_from_outside(*service, account)) co_return github_error_reply(request, "only a node in the account's host list may change it");
  co_return co_await save_forge_account_locally(service, request, std::move(account));
}

namespace {

// Runs on the node that received it, routed or not; the peers learn of the removal from the list
// published afterwards.
asio::awaitable<ServerMessage> delete_forge_account(std::shared_ptr<GithubService> service, const ClientMessage& request) {
  const Uuid id = request.get<cm::DeleteGithubAccount>()->id;
  auto removed = co_await run_blocking(*service->deps().blocking, [&] { return service->delete_account(id); });
  if (!removed) co_return github_error_reply(request, removed.error().to_string());
  auto reply = ServerMessage::make(sm::GithubAccounts{std::move(*removed)});
  co_await publish(service, reply);
  co_return reply;
}

}  // namespace

// Runs where the source account's credential is stored, reads the app from it and turns the copy
// into an ordinary request to set the app on the target account. The refusals go from the general
// to the specific: same account, source not served here, no credential, a credential without an
// app.
asio::awaitable<ServerMessage> serve_copy_github_app(std::shared_ptr<GithubService> service, const ClientMessage& request) {
  const auto& copy = *request.get<cm::CopyGithubApp>();
  if (copy.account_id == copy.from_account_id) co_return github_error_reply(request, "the account already signs in with this app");
  if (auto source = service->host_account("the GitHub App", copy.from_account_id); !source)
    co_return github_error_reply(request, source.error().message());
  auto credential = service->stored_credential(copy.from_account_id);
  if (!credential) co_return github_error_reply(request, "the source account has no GitHub App");
  if (!credential->app) co_return github_error_reply(request, "the source account signs in with a token, not a GitHub App");
  // Kept as a named local because the route below holds a reference to it while it is awaited.
  auto set_app = ClientMessage::make(cm::SetGithubApp{copy.account_id, credential->app->app_id, credential->app->private_key});
  // Routed even when the copy itself came from another node, since the target account may have
  // other hosts. With the source on A and the target on B, a request at C goes from C to A, then
  // from A to B.
  co_return co_await route(service, set_app, copy.account_id);
}

namespace {

// Routes by the source account, not the target, because the app's key has to be read from the
// source's stored credential.
asio::awaitable<ServerMessage> copy_github_app(std::shared_ptr<GithubService> service, const ClientMessage& request, bool routed) {
  if (!routed) co_return co_await serve_copy_github_app(service, request);
  const Uuid from = request.get<cm::CopyGithubApp>()->from_account_id;
  ForgeRoute r{.texts = kGithubTexts,
               .nodes = service->nodes(),
               .lookup = [&](const Uuid& id) { return hosts_of(*service, id); },
               .refusal = [&](std::string message) { return github_error_reply(request, std::move(message)); },
               .local = [&]() { return serve_copy_github_app(service, request); }};
  co_return co_await route_forge_request(r, request, from);
}

RequestHandler handler_for(std::shared_ptr<GithubService> service, bool routed) {
  // The captures belong to the handler object, not to the coroutine's frame, so the handler must
  // still exist when the body starts and reads them.
  return [service, routed](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    // The request stays in this frame and the reply is a named local: GCC 12 may destroy a
    // temporary in a co_await's full expression twice.
    auto reply = co_await handle_github_request(service, request, routed);
    co_return daemon::server::send_to_client(ctx.out, reply);
  };
}

}  // namespace

// With `routed` false the request is not forwarded from here, apart from the second leg of an app
// copy; this keeps nodes from sending a request round in circles. The request is held by reference
// and must outlive the call.
asio::awaitable<ServerMessage> handle_github_request(std::shared_ptr<GithubService> service, const ClientMessage& request,
                                                     bool routed) {
  switch (request.kind) {
    case ClientMessageKind::ListGithubAccounts:
      co_return list_forge_accounts(*service);
    case ClientMessageKind::SaveGithubAccount:
      if (!routed) co_return co_await serve_forwarded_account_save(service, request);
      co_return co_await save_forge_account(service, request);
    case ClientMessageKind::DeleteGithubAccount:
      co_return co_await delete_forge_account(service, request);
    case ClientMessageKind::CopyGithubApp:
      co_return co_await copy_github_app(service, request, routed);
    default:
      break;
  }
  if (!routed) co_return co_await serve_here(service, request);
  auto github_request_account_arg = github_request_account(request);
  co_return co_await route(service, request, std::move(github_request_account_arg));
}

// For requests to be served on this node, such as those another node has forwarded.
void add_github_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GithubService> service) {
  for (auto kind : kGithubKinds) table.add(kind, handler_for(service, false));
}

// Assignment replaces an existing handler of the same kind, so entries already in the map give way
// to the routing ones.
void route_github_requests(std::map<ClientMessageKind, RequestHandler>& replacing, std::shared_ptr<GithubService> service) {
  for (auto kind : kGithubKinds) replacing[kind] = handler_for(service, true);
}

}  // namespace wendro::forge
