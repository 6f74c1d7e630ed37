/*
 * Manages watch tokens for connected clients, keeping them as rows in the node database. Creating
 * a token signs a capability with the node's identity, derives a key for the new id, stores the
 * row, and only then joins capability and key into the returned secret. Neither of those goes into
 * the row, so listing cannot give the secret back. Database calls run through `run_blocking` while
 * the coroutine waits, and a revocation answers with a freshly read list.
 */
#include "daemon/watch_api/token_requests.hpp"

#include <algorithm>

#include "daemon/db/general/watch_tokens.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/crypto/secure.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

constexpr std::size_t kMaxLabelChars = 64;
constexpr std::string_view kNoDatabase = "watch tokens need the node database";

// Length is counted in code points, so 64 three-byte characters (192 bytes) still pass. Encoding
// is checked before anything is counted. Control characters are refused: below 0x20, and 0x7f to
// 0x9f.
bool label_ok(std::string_view label) {
  if (label.empty() || !text::is_valid_utf8(label) || text::count_code_points(label) > kMaxLabelChars) return false;
  for (std::size_t pos = 0; pos < label.size();) {
    auto c = text::next_code_point(label, pos);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

Timestamp whole_ms(Timestamp t) { return Timestamp::from_unix_ms(t.unix_ms()); }

WatchTokenInfo info_of(const db::WatchTokenRow& row) {
  WatchTokenInfo info{.id = row.id, .label = row.label, .created_at = row.created_at,
                      .last_used_at = row.last_used_at, .expires_at = row.expires_at, .revoked_at = row.revoked_at};
  // A stored name that matches no `WatchScope` is skipped, so such a token is still listed, with
  // fewer scopes.
  for (const auto& name : row.scopes)
    if (auto scope = rec::enum_from_name<WatchScope>(name)) info.scopes.push_back(*scope);
  return info;
}

}  // namespace

asio::awaitable<Result<sm::WatchTokenCreated>> handle_create_watch_token(const WatchServices& services,
                                                                        const cm::CreateWatchToken& request) {
  if (!services.db || !services.blocking) co_return fail(std::string(kNoDatabase));
  const Timestamp now = Timestamp::now();
  const std::string label(text::trim_unicode_space(request.label));
  // The later `*watch_token_key(...)` is dereferenced without a test of its own and relies on this
  // check.
  if (!services.auth || !services.auth->watch_key)
    co_return fail("the watch API is off because watch.key is unreadable (see the daemon log)");
  if (!label_ok(label)) co_return failf("the label must be 1 to {} characters", kMaxLabelChars);
  std::vector<WatchScope> scopes = request.scopes;
  // `unique` drops only neighbouring equals, so the sort must come first: act, read, act becomes
  // two scopes. Claims and row are both filled from this reduced list.
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  if (scopes.empty()) co_return fail("name at least one scope (read, act, message)");
  // An expiry equal to `now` is refused too.
  if (request.expires_at && !(now < *request.expires_at)) co_return fail("the expiry must be in the future");

  auto tid = watch::new_token_id();
  if (!tid) co_return std::unexpected(std::move(tid.error()));
  watch::WatchTokenClaims claims{.node = services.identity->hex(), .tid = *tid};
  for (auto scope : scopes) claims.scopes.emplace_back(rec::enum_name(scope));
  std::optional<Timestamp> expires;
  if (request.expires_at) {
    // The row keeps the expiry in milliseconds while the claim carries seconds, the unit
    // `check_request` compares with.
    expires = whole_ms(*request.expires_at);
    claims.exp = expires->seconds();
  }
  auto capability = watch::sign_capability(services.identity->pair, claims);
  if (!capability) co_return fail(capability.error().to_string());
  auto key = *watch_token_key(*services.auth, *tid);

  db::WatchTokenRow row{.id = *tid, .label = label, .scopes = claims.scopes, .created_at = whole_ms(now),
                        .expires_at = expires};
  // The lambda captures by reference, which holds because the awaiting coroutine keeps `row` alive
  // until the job is done. The row has to exist before the secret is handed out: `check_request`
  // refuses a token without one.
  auto stored = co_await run_blocking(*services.blocking, [&] { return db::create_watch_token(*services.db, row); });
  if (!stored) {
    // Both ways out after the key is derived wipe this local copy, here and after the secret is
    // formatted.
    crypto::secure_zero(key);
    co_return fail(stored.error().to_string());
  }
  std::string secret = watch::format_watch_token(*capability, key);
  crypto::secure_zero(key);
  audit::write_audit_entry(services.audit, "watch_token_created", std::nullopt, *tid);
  co_return sm::WatchTokenCreated{.token = info_of(row), .secret = std::move(secret)};
}

asio::awaitable<Result<sm::WatchTokenList>> handle_list_watch_tokens(const WatchServices& services) {
  if (!services.db || !services.blocking) co_return fail(std::string(kNoDatabase));
  auto rows = co_await run_blocking(*services.blocking, [&] { return db::list_watch_tokens(*services.db); });
  if (!rows) co_return fail("failed to list watch tokens: " + rows.error().to_string());
  sm::WatchTokenList list;
  for (const auto& row : *rows) list.tokens.push_back(info_of(row));
  co_return list;
}

asio::awaitable<Result<sm::WatchTokenList>> handle_revoke_watch_token(const WatchServices& services,
                                                                     const cm::RevokeWatchToken& request) {
  if (!services.db || !services.blocking) co_return fail(std::string(kNoDatabase));
  if (!watch::is_token_id(request.token_id)) co_return fail("not a watch token id");
  const std::string id = request.token_id;
  auto revoked = co_await run_blocking(*services.blocking, [&] {
    return db::revoke_watch_token(*services.db, id, whole_ms(Timestamp::now()));
  });
  if (!revoked) co_return fail("failed to revoke the watch token: " + revoked.error().to_string());
  // A call that succeeds but yields false revoked nothing; it becomes an error and leaves no audit
  // entry.
  if (!*revoked) co_return fail("no live watch token has this id");
  audit::write_audit_entry(services.audit, "watch_token_revoked", std::nullopt, id);
  // The revocation is already stored here, so an error from this listing does not mean the token
  // is still live.
  co_return co_await handle_list_watch_tokens(services);
}

namespace {

// Fits a single answer to the handler table's list of messages; an error passes through unchanged.
template <class T>
Result<std::vector<ServerMessage>> as_reply(Result<T> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::vector<ServerMessage>{ServerMessage::make(std::move(*answer))};
}

}  // namespace

// Each handler captures the shared pointer by value, which keeps the services alive as long as the
// handler. The captures live in the lambda object and not in the coroutine frame, so the table
// must outlive requests still running.
void add_watch_token_handlers(server::HandlerTable& table, std::shared_ptr<const WatchServices> services) {
  table.on<cm::CreateWatchToken>(
      [services](server::RequestContext, const cm::CreateWatchToken& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto created = co_await handle_create_watch_token(*services, request);
        co_return as_reply(std::move(created));
      });
  table.on<ClientMessageKind::ListWatchTokens>([services](server::RequestContext) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    auto list = co_await handle_list_watch_tokens(*services);
    co_return as_reply(std::move(list));
  });
  table.on<cm::RevokeWatchToken>(
      [services](server::RequestContext, const cm::RevokeWatchToken& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto list = co_await handle_revoke_watch_token(*services, request);
        co_return as_reply(std::move(list));
      });
}

}  // namespace wendro::daemon::watch_api
