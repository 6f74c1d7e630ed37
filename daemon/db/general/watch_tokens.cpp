#include "daemon/db/general/watch_tokens.hpp"

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/watch/watch_token.hpp"
#include <algorithm>

namespace wendro::db {

namespace {

// The columns read_watch_token_row reads, in its order.
constexpr SqlFragment kTokenColumns = "id, label, scopes, created_at, expires_at, last_used_at, revoked_at";

}  // namespace

Result<std::optional<WatchTokenRow>> load_watch_token(Database& db, std::string_view id) {
  return query_first_row(db.writer(), sql_join<"SELECT ", kTokenColumns, " FROM watch_tokens WHERE id = ?1">, id,
                         "failed to read watch token", read_watch_token_row);
}

Result<std::vector<WatchTokenRow>> list_watch_tokens(Database& db) {
  return query_rows(db.writer(), sql_join<"SELECT ", kTokenColumns, " FROM watch_tokens ORDER BY created_at DESC, id">,
                    {.prepare = "failed to prepare watch token list",
                     .first_step = "failed to list watch tokens",
                     .rows = "failed to read watch tokens"},
                    no_params, read_watch_token_row);
}

Result<void> record_watch_token_use(Database& db, std::string_view id, Timestamp at) {
  auto n = run_locked_counting(db.writer(), "UPDATE watch_tokens SET last_used_at = ?2 WHERE id = ?1",
                               "failed to record watch token use",
                               [&](Statement& s) { s.bind(1, id).bind(2, at.unix_ms()); });
  if (!n) return pass_error(n);
  return {};
}

Result<void> create_watch_token(Database& db, const WatchTokenRow& t) {
  json::Array scopes;
  for (const auto& s : t.scopes) {
    if (!rec::enum_from_name<WatchScope>(s))
      return fail_with(Error("unknown scope " + s), "failed to encode scopes");
    scopes.emplace_back(s);
  }
  std::optional<std::int64_t> expires;
  if (t.expires_at) expires = t.expires_at->unix_ms();
  auto n = run_locked_counting(
      db.writer(),
      "INSERT INTO watch_tokens (id, label, scopes, created_at, expires_at, last_used_at, revoked_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL)",
      "failed to save watch token", [&](Statement& s) {
        s.bind(1, t.id).bind(2, t.label).bind(3, json::to_compact(json::Value(std::move(scopes))));
        s.bind(4, t.created_at.unix_ms()).bind(5, expires);
      });
  if (!n) return pass_error(n);
  return {};
}

Result<bool> revoke_watch_token(Database& db, std::string_view id, Timestamp at) {
  auto n =
      run_locked_counting(db.writer(), "UPDATE watch_tokens SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL",
                          "failed to revoke watch token", [&](Statement& s) { s.bind(1, id).bind(2, at.unix_ms()); });
  if (!n) return pass_error(n);
  return *n > 0;
}

}  // namespace wendro::db
