/*
 * Keeps the GitLab accounts of this node and answers the requests on them. Accounts and tokens
 * live in the configuration and change through section edits; what a poll learns lives in one host
 * per account, behind that host's lock. A client request enters at handle_gitlab_request, is
 * checked for a known account id, and ends in a service method that takes the host's lock.
 * Snapshots leave through publish_gitlab_snapshot, which keeps a copy that can be read while a
 * poll holds the lock. `hosts_mutex_` guards the map of hosts and is released before a host's own
 * lock is taken.
 */
#include "daemon/forge/gitlab/service_state.hpp"

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/core/section_edit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/clock.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

namespace {

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

ServerMessage error_of(const Uuid& id, std::string message) {
  return ServerMessage::make(sm::GitlabError{id, std::move(message)});
}

}  // namespace

// Out of line, so that the files that only call the service do not each instantiate what its
// members' construction and clean-up take.
GitlabHost::GitlabHost(const Uuid& id) : state(id) {}

GitlabService::GitlabService(GitlabServiceDeps deps) : deps_(std::move(deps)) {}

std::vector<GitlabAccountConfig> GitlabService::gitlab_accounts() const {
  // The local keeps the configuration snapshot alive while the list is copied out of it. A
  // configuration without a GitLab section reads as an empty list, not as an error.
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->gitlab) return {};
  return snapshot->gitlab->accounts;
}

Result<GitlabAccountConfig> GitlabService::find_gitlab_account(const Uuid& id) const {
  // Searches a fresh copy of the list, so the account returned is a copy too and does not follow
  // later edits.
  for (auto& a : gitlab_accounts())
    if (a.id == id) return a;
  return fail("no such GitLab account");
}

std::optional<GitlabToken> GitlabService::stored_gitlab_token(const Uuid& id) const {
  return stored_account_secret(*deps_.config, &config::DaemonConfig::gitlab, &config::GitlabSection::tokens, id);
}

Result<std::vector<GitlabAccountConfig>> GitlabService::save_account(GitlabAccountConfig account) {
  // A nil id marks a new account. The id is fixed before the edit because the host lookup and the
  // early poll below use it as well.
  if (account.id.is_nil()) account.id = Uuid::v4();
  auto edited = edit_forge_section(*deps_.config, deps_.save_config, &config::DaemonConfig::gitlab, true, now_ms(),
                                   "failed to save the GitLab account list",
                                   [&](config::GitlabSection& section) {
                                     // The order matters: the list is updated first because the
                                     // two calls after it work from the accounts, and the relay
                                     // runs before the retain step, while a token about to be
                                     // dropped is still in the section.
                                     upsert_account(section.accounts, account);
                                     relay_forge_credentials<GitlabForge>(nodes_, section, section.accounts);
                                     retain_hosted_credentials(section.tokens, section.accounts, nodes_.local_node_id());
                                   });
  if (!edited) return std::unexpected(std::move(edited.error()));
  // The next poll reads the project list again (the group or the pins may be what changed),
  // without waiting out its 600 s; a state busy with a poll or a request is left alone, so a
  // save never waits for one.
  std::shared_ptr<GitlabHost> host;
  {
    // Looks the host up without creating one, since an account that was never polled has no
    // project cache to reset. The copied pointer keeps the host alive once the map's lock is
    // released.
    std::lock_guard hold(hosts_mutex_);
    if (auto it = hosts_.find(account.id); it != hosts_.end()) host = it->second;
  }
  if (host) {
    std::unique_lock busy(host->lock, std::try_to_lock);
    if (busy.owns_lock()) host->state.project_cache_at.reset();
  }
  // Runs even when the host was busy, so the saved account is still marked for an early poll.
  poll_soon(account.id);
  return (*edited)->accounts;
}

Result<std::vector<GitlabAccountConfig>> GitlabService::delete_account(const Uuid& id) {
  // An unknown id changes nothing: no new stamp, nothing for the peers.
  if (!find_gitlab_account(id)) return fail("no such GitLab account");
  // Only the tokens of accounts still listed (and hosted here) stay.
  auto edited = edit_forge_section(*deps_.config, deps_.save_config, &config::DaemonConfig::gitlab, false, now_ms(),
                                   "failed to save the GitLab account list", [&](config::GitlabSection& section) {
                                     remove_account(section.accounts, section.tokens, id);
                                     relay_forge_credentials<GitlabForge>(nodes_, section, section.accounts);
                                     retain_hosted_credentials(section.tokens, section.accounts, nodes_.local_node_id());
                                   });
  if (!edited) return std::unexpected(std::move(edited.error()));
  // The edit can succeed and still hand back no section; the account is then as unknown as one
  // missing from the list.
  if (!*edited) return fail("no such GitLab account");
  // Wakes the poller without marking the id, because no account is left to poll under it.
  wake();
  return (*edited)->accounts;
}

Result<void> GitlabService::store_gitlab_token(const Uuid& id, GitlabToken token) {
  return store_forge_credential<GitlabForge>(*deps_.config, deps_.save_config, nodes_, id, std::move(token), "GitLab token",
                                             now_ms());
}

std::shared_ptr<GitlabHost> GitlabService::account_poll_state(const Uuid& id) {
  std::lock_guard hold(hosts_mutex_);
  // Indexing inserts a null pointer for a new id, and it is filled before the lock is released, so
  // callers asking for the same id share one host and none sees null. The host comes back
  // unlocked: take its `lock` before touching `state`.
  auto& entry = hosts_[id];
  if (!entry) entry = std::make_shared<GitlabHost>(id);
  return entry;
}

std::optional<GitlabSnapshot> GitlabService::published_gitlab_snapshot(const Uuid& id) const {
  return published_.find(id);
}

// The caller holds the lock of the host that owns `state`, as both its snapshot and its broadcast
// time are used here.
void GitlabService::publish_gitlab_snapshot(GitlabAccountPollState& state, bool force) {
  GitlabSnapshot copy = state.snapshot;
  // Kept before the check on the broadcast interval, so a snapshot that is not broadcast can still
  // be read by published_gitlab_snapshot.
  published_.keep(copy.account_id, copy);
  if (!broadcast_due(state.last_broadcast_at, force, kSnapshotRebroadcast)) return;
  // Announced to the peers before the client message is made, because that message moves the copy
  // away.
  published_.announce(copy);
  if (deps_.broadcast) deps_.broadcast(ServerMessage::make(sm::GitlabSnapshot{std::move(copy)}));
}

void GitlabService::poll_soon(const Uuid& id) {
  // Marked before the wake, so the woken poller finds the id in the set.
  poll_soon_.mark(id);
  wake();
}

void GitlabService::record_gitlab_action(const Uuid& id, std::string_view detail) {
  if (deps_.audit.enabled()) audit::write_audit_entry(deps_.audit, "gitlab_action", std::nullopt, detail);
  poll_soon(id);
}

// The callbacks hold a bare `this`, so the context must not outlive the service. The token is
// looked up when the callback runs, so a poll sees the entry stored at that moment.
GitlabPollContext GitlabService::poll_context(const Uuid& id) {
  GitlabPollContext c;
  c.endpoints = deps_.endpoints;
  c.stored_token = [this, id] { return stored_gitlab_token(id); };
  c.publish = [this](GitlabAccountPollState& state, bool force) { publish_gitlab_snapshot(state, force); };
  return c;
}

// Works in three steps: the token is verified with GitLab, stored in the configuration, then taken
// into the account's poll state. A failure in the first two leaves the poll state as it was.
ServerMessage GitlabService::set_gitlab_token(const cm::SetGitlabToken& request) {
  const Uuid& id = request.account_id;
  auto account = find_gitlab_account(id);
  if (!account) return error_of(id, account.error().to_string());
  // Text of nothing but spaces trims to an empty token and so clears the stored one, without
  // asking GitLab.
  const std::string token(text::trim_unicode_space(request.token));
  GitlabToken entry;  // empty: the token is cleared
  if (!token.empty()) {
    // Checked against GitLab before anything is stored, holding no lock.
    auto client = gitlab_http_client(deps_.endpoints, account->base_url, token);
    if (!client) return error_of(id, client.error().to_string());
    // Called on the spot, so that a failed request and an answer that does not parse come out as
    // one error and get the same context below.
    auto user = [&]() -> ForgeResult<GitlabUser> {
      auto answer = gitlab_get(*client, "/user");
      if (!answer) return std::unexpected(std::move(answer.error()));
      return lift(parse_gitlab_user(*answer));
    }();
    if (!user) return error_of(id, std::move(user.error()).context("could not verify the token with GitLab").to_string());
    entry.token = token;
    entry.base_url = trim_trailing_slashes(account->base_url);
    entry.username = user->username;
    entry.user_id = user->id;
  }
  if (auto stored = store_gitlab_token(id, entry); !stored) return error_of(id, stored.error().to_string());
  GitlabAuth auth;
  {
    // This lock waits for a running poll of the account to end, unlike the one in save_account.
    auto host = account_poll_state(id);
    std::lock_guard hold(host->lock);
    // Reads the entry back from the configuration instead of using `entry`, because storing works
    // on its own copy and stamps it.
    auto ensured = ensure_gitlab_client(deps_.endpoints, *account, stored_gitlab_token(id), host->state);
    if (!ensured) return error_of(id, ensured.error().to_string());
    // The rejections counted so far belong to the previous token, and the poll time is set to now
    // so that the account is due at once.
    host->state.rejections = 0;
    host->state.next_poll_at = wendro::Clock::real().now_steady();
    // Copied while the lock is held, since the reply is built after its release.
    auth = host->state.snapshot.auth;
    // Forced, so clients learn of the new sign-in state without waiting out the rebroadcast
    // interval.
    publish_gitlab_snapshot(host->state, true);
  }
  // The audit detail tells whether a token was set or cleared, not its value. The host's lock is
  // already released, so the poll asked for here can take it.
  record_gitlab_action(id, fmt::format("account={} token={}", id.to_string(), token.empty() ? "cleared" : "set"));
  return ServerMessage::make(sm::GitlabTokenResult{id, std::move(auth)});
}

ServerMessage GitlabService::gitlab_snapshot(const Uuid& id) {
  auto account = find_gitlab_account(id);
  if (!account) return error_of(id, account.error().to_string());
  auto host = account_poll_state(id);
  std::unique_lock hold(host->lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    // A poll is running: the published copy answers at once when there is one.
    if (auto published = published_gitlab_snapshot(id)) return ServerMessage::make(sm::GitlabSnapshot{std::move(*published)});
    // Nothing was published yet, so the request waits for the running poll to end.
    hold.lock();
  }
  auto ensured = ensure_gitlab_client(deps_.endpoints, *account, stored_gitlab_token(id), host->state);
  if (!ensured) return error_of(id, ensured.error().to_string());
  // Written into the state's own snapshot, so later publications carry the error too, not just
  // this reply.
  if (host->state.token_problem) host->state.snapshot.last_error = host->state.token_problem;
  return ServerMessage::make(sm::GitlabSnapshot{host->state.snapshot});
}

ServerMessage GitlabService::refresh_gitlab(const Uuid& id) {
  auto account = find_gitlab_account(id);
  if (!account) return error_of(id, account.error().to_string());
  auto host = account_poll_state(id);
  std::lock_guard hold(host->lock);
  // Dropping the cache time makes the poll below list the projects again. The poll runs on the
  // calling thread with the lock held, and the reply is whatever snapshot it leaves.
  host->state.project_cache_at.reset();
  poll_gitlab_account(poll_context(id), *account, host->state);
  return ServerMessage::make(sm::GitlabSnapshot{host->state.snapshot});
}

ServerMessage gitlab_account_service(GitlabService& service, const ClientMessage& request) {
  if (const auto* r = request.get<cm::SetGitlabToken>()) return service.set_gitlab_token(*r);
  if (const auto* r = request.get<cm::GetGitlabSnapshot>()) return service.gitlab_snapshot(r->account_id);
  if (const auto* r = request.get<cm::RefreshGitlab>()) return service.refresh_gitlab(r->account_id);
  if (request.kind == ClientMessageKind::ListGitlabAccounts)
    return ServerMessage::make(sm::GitlabAccounts{service.gitlab_accounts()});
  // Edits are refused here because their handlers call save_account and delete_account directly.
  if (request.get<cm::SaveGitlabAccount>() || request.get<cm::DeleteGitlabAccount>())
    return gitlab_error_reply(request, "GitLab account list changes are not forwarded");
  return gitlab_error_reply(request, "not a GitLab request");
}

ServerMessage handle_gitlab_request(GitlabService& service, const ClientMessage& request) {
  // Answered before routing, because a list request has no account id and the router would refuse
  // it.
  if (request.kind == ClientMessageKind::ListGitlabAccounts)
    return ServerMessage::make(sm::GitlabAccounts{service.gitlab_accounts()});
  return route_gitlab_request(service, request);
}

ServerMessage route_gitlab_request(GitlabService& service, const ClientMessage& request) {
  std::optional<Uuid> id;
  if (const auto* r = request.get<cm::SetGitlabToken>()) id = r->account_id;
  if (const auto* r = request.get<cm::GetGitlabSnapshot>()) id = r->account_id;
  if (const auto* r = request.get<cm::RefreshGitlab>()) id = r->account_id;
  // Requests to save or delete an account set no id above, so they are refused here as well.
  if (!id) return gitlab_error_reply(request, "not a GitLab request");
  if (!service.find_gitlab_account(*id)) return gitlab_error_reply(request, "no such GitLab account");
  // A standalone daemon runs every account itself.
  return gitlab_account_service(service, request);
}

}  // namespace wendro::forge
