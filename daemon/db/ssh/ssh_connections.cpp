#include "daemon/db/ssh/ssh_connections.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/ssh/ssh_connection_table.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

constexpr Sql kUpsert =
    sql_join<SshConnectionSql::insert, " ON CONFLICT(id) DO UPDATE SET ", SshConnectionSql::update_set>;

std::string args_json(const std::vector<std::string>& args) {
  json::Array a;
  for (const auto& s : args) a.emplace_back(s);
  return json::to_compact(json::Value(std::move(a)));
}

Result<void> run_upsert(Connection& c, const SshConnectionRecord& r, const char* context) {
  auto st = c.prepare(kUpsert);
  if (!st) return fail_with(st, context);
  const SshConnectionRow row{.id = r.id, .name = r.name, .host = r.host, .port = r.port, .username = r.username,
                             .remote_dir = r.remote_dir, .auth_method = r.auth_method, .key_path = r.key_path,
                             .password_enc = r.password_enc, .passphrase_enc = r.passphrase_enc,
                             .extra_args = args_json(r.extra_args), .created_at = format_time_offset(r.created_at),
                             .updated_at = format_time_offset(r.updated_at), .key_enc = r.key_enc,
                             .credential_id = r.credential_id};
  bind_row(*st, kSshConnectionTable, row);
  if (auto x = st->run(); !x) return fail_with(x, context);
  return {};
}

// An absent input keeps the stored value, an empty one clears it, another one is sealed.
Result<std::optional<std::string>> secret_rule(const std::optional<std::string>& input,
                                               const std::optional<std::string>& stored,
                                               std::span<const std::uint8_t> key) {
  if (!input) return stored;
  if (input->empty()) return std::optional<std::string>();
  auto sealed = encrypt_ssh_secret(key, *input);
  if (!sealed) return pass_error(sealed);
  return std::optional<std::string>(std::move(*sealed));
}

Result<std::optional<std::string>> open_optional(std::span<const std::uint8_t> key, const std::optional<std::string>& v) {
  if (!v) return std::optional<std::string>();
  auto plain = decrypt_ssh_secret(key, *v);
  if (!plain) return pass_error(plain);
  return std::optional<std::string>(std::move(*plain));
}

// Every connection by name, each row turned into what `convert` makes of it.
template <class Convert>
auto list_rows(Database& db, Convert convert) {
  using T = typename std::invoke_result_t<Convert, const SshConnectionRow&>::value_type;
  return query_rows(
      db.writer(), sql_join<"SELECT ", kSshConnectionColumns, " FROM ssh_connections ORDER BY name COLLATE NOCASE ASC">,
      {}, no_params, [&](const Statement& st) -> Result<T> {
        auto row = read_ssh_connection_row(st);
        if (!row) return pass_error(row);
        return convert(*row);
      });
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<void> save_ssh_connection(Database& db, const SshConnectionView& conn, std::span<const std::uint8_t> key,
                                 const std::optional<std::string>& password, const std::optional<std::string>& passphrase,
                                 const std::optional<std::string>& private_key) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  std::optional<std::string> stored_pw, stored_pp, stored_key;
  {
    auto st = c.prepare("SELECT password_enc, passphrase_enc, key_enc FROM ssh_connections WHERE id = ?1");
    if (!st) return pass_error(st);
    auto row = st->bind(1, conn.id).step();
    if (!row) return pass_error(row);
    if (*row) {
      auto a = st->opt_text(0), b = st->opt_text(1), k = st->opt_text(2);
      for (auto* r : {&a, &b, &k}) if (!*r) return pass_error(*r);
      stored_pw = std::move(*a);
      stored_pp = std::move(*b);
      stored_key = std::move(*k);
    }
  }
  SshConnectionRecord r;
  r.id = conn.id;
  r.name = conn.name;
  r.host = conn.host;
  r.port = conn.port;
  r.username = conn.username;
  r.remote_dir = conn.remote_dir;
  r.extra_args = conn.extra_args;
  r.created_at = conn.created_at;
  r.updated_at = conn.updated_at;
  Result<void> ok;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SshAuthAgent>) {
          r.auth_method = "agent";
        } else if constexpr (std::is_same_v<M, SshAuthKeyFile>) {
          r.auth_method = "key_file";
          r.key_path = m.key_path;
          auto pp = secret_rule(passphrase, stored_pp, key);
          if (!pp) ok = pass_error(pp);
          else r.passphrase_enc = *pp;
        } else if constexpr (std::is_same_v<M, SshAuthKeyStored>) {
          r.auth_method = "key_stored";
          auto pp = secret_rule(passphrase, stored_pp, key);
          if (!pp) {
            ok = pass_error(pp);
            return;
          }
          r.passphrase_enc = *pp;
          auto k = secret_rule(private_key, stored_key, key);
          if (!k) ok = pass_error(k);
          else r.key_enc = *k;
        } else if constexpr (std::is_same_v<M, SshAuthPassword>) {
          r.auth_method = "password";
          auto pw = secret_rule(password, stored_pw, key);
          if (!pw) ok = pass_error(pw);
          else r.password_enc = *pw;
        } else if constexpr (std::is_same_v<M, SshAuthSavedKey>) {
          r.auth_method = "saved_key";
          r.credential_id = m.credential_id;
        } else {
          r.auth_method = "saved_password";
          r.credential_id = m.credential_id;
        }
      },
      conn.auth);
  if (!ok) return ok;
  return run_upsert(c, r, "failed to save ssh connection");
}

Result<std::vector<SshConnectionView>> list_ssh_connections(Database& db) {
  return list_rows(db, [](const SshConnectionRow& row) { return ssh_connection_from_row(row); });
}

Result<std::vector<SshConnectionRecord>> load_ssh_connections(Database& db) {
  return list_rows(db, [](const SshConnectionRow& row) { return ssh_connection_record_from_row(row); });
}

Result<std::optional<SshConnectionRecord>> load_ssh_connection_record(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto row = query_ssh_connection_row(guard->conn(), id);
  if (!row) {
    if (row.error().to_string() == "Query returned no rows") return std::optional<SshConnectionRecord>();
    return pass_error(row);
  }
  auto rec = ssh_connection_record_from_row(*row);
  if (!rec) return pass_error(rec);
  return std::optional<SshConnectionRecord>(std::move(*rec));
}

Result<void> delete_ssh_connection(Database& db, std::string_view id) {
  return run_locked(db.writer(), "DELETE FROM ssh_connections WHERE id = ?1", "failed to delete ssh connection",
                    [&](Statement& s) { s.bind(1, id); });
}

Result<void> upsert_replicated_ssh_connection(Database& db, const SshConnectionRecord& record) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return run_upsert(guard->conn(), record, "failed to upsert replicated ssh connection");
}

Result<std::optional<SshConnectionSecrets>> load_ssh_connection_secrets(Database& db, std::string_view id,
                                                                        std::span<const std::uint8_t> key) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto row = query_ssh_connection_row(c, id);
  if (!row) {
    if (row.error().to_string() == "Query returned no rows") return std::optional<SshConnectionSecrets>();
    return pass_error(row);
  }
  SshConnectionSecrets out;
  auto pw = open_optional(key, row->password_enc);
  if (!pw) return pass_error(pw);
  auto pp = open_optional(key, row->passphrase_enc);
  if (!pp) return pass_error(pp);
  auto k = open_optional(key, row->key_enc);
  if (!k) return pass_error(k);
  out.password = std::move(*pw);
  out.passphrase = std::move(*pp);
  out.private_key = std::move(*k);
  if (row->credential_id) {
    auto st = c.prepare("SELECT kind, secret_enc, passphrase_enc FROM ssh_credentials WHERE id = ?1");
    if (!st) return pass_error(st);
    auto found = st->bind(1, *row->credential_id).step();
    if (!found) return pass_error(found);
    if (!*found) return fail("referenced credential " + *row->credential_id + " no longer exists");
    auto kind = st->text(0), secret = st->text(1);
    auto cred_pp = st->opt_text(2);
    if (!kind) return pass_error(kind);
    if (!secret) return pass_error(secret);
    if (!cred_pp) return pass_error(cred_pp);
    auto opened = decrypt_ssh_secret(key, *secret);
    if (!opened) return pass_error(opened);
    if (*kind == "key") {
      out.private_key = std::move(*opened);
      auto p = open_optional(key, *cred_pp);
      if (!p) return pass_error(p);
      out.passphrase = std::move(*p);
    } else if (*kind == "password") {
      out.password = std::move(*opened);
    } else {
      return fail("credential " + *row->credential_id + " has unknown kind '" + *kind + "'");
    }
  }
  auto view = ssh_connection_from_row(*row);
  if (!view) return pass_error(view);
  out.connection = std::move(*view);
  return std::optional<SshConnectionSecrets>(std::move(out));
}

Result<std::pair<std::string, bool>> move_ssh_secret_to_vault(Database& db, std::string_view id,
                                                              std::span<const std::uint8_t> key, std::string_view name,
                                                              Timestamp now) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  std::string method, kind, new_method, secret_enc;
  std::optional<std::string> pass_enc;
  {
    auto st = c.prepare("SELECT auth_method, key_enc, password_enc, passphrase_enc FROM ssh_connections WHERE id = ?1");
    if (!st) return pass_error(st);
    auto row = st->bind(1, id).step();
    if (!row) return pass_error(row);
    if (!*row) return fail("connection not found");
    auto m = st->text(0);
    auto k = st->opt_text(1), pw = st->opt_text(2), pp = st->opt_text(3);
    if (!m) return pass_error(m);
    for (auto* r : {&k, &pw, &pp}) if (!*r) return pass_error(*r);
    method = *m;
    if (method == "key_stored") {
      if (!*k) return fail("connection has no stored key");
      kind = "key";
      new_method = "saved_key";
      secret_enc = **k;
      pass_enc = *pp;
    } else if (method == "password") {
      if (!*pw) return fail("connection has no stored password");
      kind = "password";
      new_method = "saved_password";
      secret_enc = **pw;
    } else {
      return fail("only a stored key or password can move to the vault, not '" + method + "'");
    }
  }
  auto secret = decrypt_ssh_secret(key, secret_enc);
  if (!secret) return pass_error(secret);
  auto passphrase = open_optional(key, pass_enc);
  if (!passphrase) return pass_error(passphrase);

  std::optional<std::string> reused;
  {
    auto st = c.prepare("SELECT id, secret_enc, passphrase_enc FROM ssh_credentials WHERE kind = ?1 ORDER BY created_at");
    if (!st) return pass_error(st);
    st->bind(1, kind);
    for (;;) {
      auto more = st->step();
      if (!more) return pass_error(more);
      if (!*more) break;
      auto cid = st->text(0), cs = st->text(1);
      auto cp = st->opt_text(2);
      if (!cid) return pass_error(cid);
      if (!cs) return pass_error(cs);
      if (!cp) return pass_error(cp);
      auto other = decrypt_ssh_secret(key, *cs);
      if (!other) return fail_with(other, "failed to read vault credential " + *cid);
      auto other_pp = open_optional(key, *cp);
      if (!other_pp) return pass_error(other_pp);
      bool same_secret = kind == "key" ? trim_space(*other) == trim_space(*secret) : *other == *secret;
      if (same_secret && *other_pp == *passphrase) {
        auto canonical = stored_uuid(*cid, "invalid credential id");
        if (!canonical) return pass_error(canonical);
        reused = *canonical;
        break;
      }
    }
  }
  std::string credential = reused.value_or(Uuid::v4().to_string());
  if (!reused) {
    auto st = c.prepare(
        "INSERT INTO ssh_credentials (id, name, kind, secret_enc, passphrase_enc, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
    if (!st) return fail_with(st, "failed to create vault credential");
    st->bind(1, credential).bind(2, name).bind(3, kind).bind(4, secret_enc).bind(5, pass_enc);
    st->bind(6, format_time_offset(now));
    if (auto r = st->run(); !r) return fail_with(r, "failed to create vault credential");
  }
  {
    auto st = c.prepare(
        "UPDATE ssh_connections SET auth_method = ?2, credential_id = ?3, key_enc = NULL, password_enc = NULL,"
        " passphrase_enc = NULL, key_path = NULL, updated_at = ?4 WHERE id = ?1");
    if (!st) return fail_with(st, "failed to repoint connection at the vault credential");
    st->bind(1, id).bind(2, new_method).bind(3, credential).bind(4, format_time_offset(now));
    if (auto r = st->run(); !r) return fail_with(r, "failed to repoint connection at the vault credential");
  }
  if (auto r = tx.commit(); !r) return pass_error(r);
  return std::pair{credential, reused.has_value()};
}

}  // namespace wendro::db
