// The context a GitHub account's poll publishes through, and the snapshots, refreshes and
// clients the requests use (the poller itself: daemon/forge/github/poll/poller.cpp).
#include "daemon/forge/github/service_state.hpp"

#include "daemon/db/general/notifications.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::forge {

using Log = log::Log;
using log::kv;

namespace {

const Log& core_log() {
  static const Log log("wendro_daemon::forge::core");
  return log;
}

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

}  // namespace

// The callbacks hold `this` and their own copy of the id, so a context must not outlive the
// service. Without a database `raise` stays empty, and `github_poll` tests for that before it
// calls it.
GithubPollContext GithubService::poll_context(const Uuid& id) {
  GithubPollContext c;
  c.endpoints = deps_.endpoints;
  c.credential = [this, id] { return stored_credential(id); };
  c.bearer = [this, id](const GithubToken& credential) { return app_tokens_.github_account_token(id, credential); };
  c.load_cursor = [this, id] { return load_notify_cursor(id); };
  c.save_cursor = [this, id](const github::NotifyCursor& cursor) { save_notify_cursor(id, cursor); };
  if (deps_.db)
    c.raise = [db = deps_.db, id](const PullNotification& n) {
      NotificationRecord record;
      record.id = Uuid::v4().to_string();
      record.created_at_ms = now_ms();
      record.kind = n.kind;
      record.title = n.title;
      record.body = n.body;
      // A notice that can't be stored is logged and the poll goes on.
      if (auto saved = db::save_notification(*db, record); !saved)
        core_log().warn("failed to store a GitHub notice",
                        {kv("key", notification_key(id, n.repo, n.number)), kv("error", saved.error().message())});
    };
  c.publish = [this](GithubPollState& state, bool changed) { publish_snapshot(state, changed); };
  return c;
}

// Answers from the published snapshot without waiting where there is one. Otherwise it takes the
// account's lock, which may mean waiting for a running poll, and polls here itself. An id with no
// account gets the state's snapshot as it stands, without a poll.
GithubSnapshot GithubService::account_snapshot(const Uuid& id) {
  if (auto published = published_snapshot(id)) return *published;
  auto found = forge_account(id);
  auto host = host_state(id);
  std::lock_guard hold(host->lock);
  if (auto published = published_snapshot(id)) return *published;  // a poll finished meanwhile
  if (found) github_poll(poll_context(id), *found, host->state);
  return host->state.snapshot;
}

// Fails only when the account can't be found. A poll that fails still returns a snapshot, with the
// reason in `last_error`.
Result<GithubSnapshot> GithubService::refresh(const Uuid& id) {
  auto found = forge_account(id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto host = host_state(id);
  std::lock_guard hold(host->lock);
  // Forces the repository listing to be read again; the other caches keep their ages and are read
  // again by the usual rules.
  host->state.repo_listing_at.reset();
  github_poll(poll_context(id), *found, host->state);
  return host->state.snapshot;
}

// The pointer returned refers into the slot, so it holds only until the slot's client is reset.
ForgeResult<GithubClient*> GithubService::prepare_client(GithubClientSlot& slot, const Uuid& id) {
  auto credential = stored_credential(id);
  if (!credential) return forge_fail(ForgeError(Error("no GitHub token is set for this account")));
  const std::string key = github_credential_key(*credential);
  // Client and key are dropped together before the bearer is fetched: if that fails, the slot is
  // left empty and not with a client of the old credential.
  if (slot.credential_key != key) {
    slot.client.reset();
    slot.credential_key.clear();
  }
  auto bearer = app_tokens_.github_account_token(id, *credential);
  if (!bearer) return forge_fail(std::move(bearer.error()));
  // The bearer is fetched on each call, so a kept client gets the current one while its other
  // state stays.
  if (slot.client)
    slot.client->token = std::move(*bearer);
  else
    slot.client = github_http_client(deps_.endpoints, std::move(*bearer));
  slot.credential_key = key;
  return &*slot.client;
}

}  // namespace wendro::forge
