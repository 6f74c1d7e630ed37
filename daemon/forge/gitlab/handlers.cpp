#include "daemon/forge/gitlab/handlers.hpp"

#include "daemon/forge/gitlab/service_state.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/cluster/secret_relay.hpp"
#include "daemon/forge/gitlab/account_rules.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using daemon::server::RequestContext;
using daemon::server::RequestHandler;

namespace {

constexpr ClientMessageKind kGitlabKinds[] = {
    ClientMessageKind::ListGitlabAccounts, ClientMessageKind::SaveGitlabAccount, ClientMessageKind::DeleteGitlabAccount,
    ClientMessageKind::SetGitlabToken,     ClientMessageKind::GetGitlabSnapshot, ClientMessageKind::RefreshGitlab,
};

ServerMessage accounts_message(std::vector<GitlabAccountConfig> accounts) {
  return ServerMessage::make(sm::GitlabAccounts{std::move(accounts)});
}

ServerMessage error_of(const Uuid& id, std::string message) { return ServerMessage::make(sm::GitlabError{id, std::move(message)}); }

// A stored list change: this node's clients see it, the peers get the whole list (waited for,
// so the reply follows the publication).
asio::awaitable<ServerMessage> publish_list(std::shared_ptr<GitlabService> service, std::vector<GitlabAccountConfig> accounts) {
  auto reply = accounts_message(std::move(accounts));
  if (service->deps().broadcast) service->deps().broadcast(reply);
  PeerMessage list = PeerMessage::make(peer_message::SyncGitlabConfig{shared_forge_accounts<GitlabForge>(*service->deps().config)});
  co_await publish_forge_accounts(service->nodes().peers(), std::move(list));
  co_return reply;
}

asio::awaitable<ServerMessage> save_here(std::shared_ptr<GitlabService> service, GitlabAccountConfig account) {
  auto saved = co_await run_blocking(*service->deps().blocking, [&] { return service->save_account(account); });
  if (!saved) co_return error_of(account.id, saved.error().to_string());
  co_return co_await publish_list(service, std::move(*saved));
}

// The stored account, when the save would move its host list and this node is outside it.
std::optional<GitlabAccountConfig> moved_from_outside(const GitlabService& service, const GitlabAccountConfig& account) {
  const auto local = service.nodes().local_node_id();
  auto stored = service.find_gitlab_account(account.id);
  if (!stored || !local || !host_list_changes(*stored, account) || may_host(host_list(*stored), *local)) return std::nullopt;
  return *stored;
}

asio::awaitable<ServerMessage> save_account(std::shared_ptr<GitlabService> service, const ClientMessage& request, bool routed) {
  auto account = normalize_gitlab_account(request.get<cm::SaveGitlabAccount>()->account);
  if (auto ok = validate_gitlab_account(account); !ok) co_return error_of(account.id, ok.error().to_string());
  if (auto stored = moved_from_outside(*service, account)) {
    // Only a node of the stored host list may move the account's token elsewhere.
    if (!routed) co_return error_of(account.id, "only a node in the account's host list may change it");
    const Uuid target = preferred_host(host_list(*stored), service->nodes().local_node_id(), service->nodes().online());
    auto refusal = [&](std::string message) { return gitlab_error_reply(request, std::move(message)); };
    co_return co_await forward_client_request(service->nodes().cluster(), target, request, kGitlabTexts, refusal);
  }
  co_return co_await save_here(service, std::move(account));
}

asio::awaitable<ServerMessage> delete_account(std::shared_ptr<GitlabService> service, const Uuid& id) {
  auto removed = co_await run_blocking(*service->deps().blocking, [&] { return service->delete_account(id); });
  if (!removed) co_return error_of(id, removed.error().to_string());
  co_return co_await publish_list(service, std::move(*removed));
}

asio::awaitable<ServerMessage> serve_here(std::shared_ptr<GitlabService> service, const ClientMessage& request) {
  co_return co_await run_blocking(*service->deps().blocking, [&] { return route_gitlab_request(*service, request); });
}

RequestHandler handler_for(std::shared_ptr<GitlabService> service, bool routed) {
  return [service, routed](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    auto reply = co_await handle_routed_gitlab_request(service, request, routed);
    co_return daemon::server::send_to_client(ctx.out, reply);
  };
}

}  // namespace

std::optional<Uuid> gitlab_request_account(const ClientMessage& request) {
  if (const auto* r = request.get<cm::SaveGitlabAccount>()) return r->account.id;
  if (const auto* r = request.get<cm::DeleteGitlabAccount>()) return r->id;
  if (const auto* r = request.get<cm::SetGitlabToken>()) return r->account_id;
  if (const auto* r = request.get<cm::GetGitlabSnapshot>()) return r->account_id;
  if (const auto* r = request.get<cm::RefreshGitlab>()) return r->account_id;
  return std::nullopt;
}

asio::awaitable<ServerMessage> handle_routed_gitlab_request(std::shared_ptr<GitlabService> service, const ClientMessage& request,
                                                            bool routed) {
  switch (request.kind) {
    case ClientMessageKind::ListGitlabAccounts: co_return accounts_message(service->gitlab_accounts());
    case ClientMessageKind::SaveGitlabAccount: co_return co_await save_account(service, request, routed);
    case ClientMessageKind::DeleteGitlabAccount: co_return co_await delete_account(service, request.get<cm::DeleteGitlabAccount>()->id);
    default: break;
  }
  if (!routed) co_return co_await serve_here(service, request);
  ForgeRoute r{.texts = kGitlabTexts,
               .nodes = service->nodes(),
               .lookup = [&](const Uuid& id) -> Result<std::vector<Uuid>> {
                 auto found = service->find_gitlab_account(id);
                 if (!found) return std::unexpected(std::move(found.error()));
                 return host_list(*found);
               },
               .refusal = [&](std::string message) { return gitlab_error_reply(request, std::move(message)); },
               .local = [&]() { return serve_here(service, request); }};
  const auto account = gitlab_request_account(request);
  co_return co_await route_forge_request(r, request, account);
}

void add_gitlab_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GitlabService> service) {
  for (auto kind : kGitlabKinds) table.add(kind, handler_for(service, false));
}

void route_gitlab_requests(std::map<ClientMessageKind, RequestHandler>& replacing, std::shared_ptr<GitlabService> service) {
  for (auto kind : kGitlabKinds) replacing[kind] = handler_for(service, true);
}

}  // namespace wendro::forge
