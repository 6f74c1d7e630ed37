/*
 * Keeps SSH credentials in the ssh_credentials table, passing secrets through in sealed form. A
 * client's edit is merged with the stored row before writing: plain inputs are sealed on the way
 * in and absent ones fall back to the stored ciphertext. Replicated records arrive already sealed
 * and skip that merge, but both routes end in the same upsert. Full records are rebuilt by one row
 * reader that rejects malformed ids, kinds and times, while the client listing goes through the
 * view conversion. Each operation works through the writer connection.
 */
#include "daemon/db/ssh/ssh_credentials.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// On conflict created_at is left out of the update, so a row keeps the creation time of its first
// insert even when a later save or replicated record carries another one.
constexpr Sql kUpsert =
    "INSERT INTO ssh_credentials (id, name, kind, secret_enc, passphrase_enc, created_at, updated_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind,"
    " secret_enc = excluded.secret_enc, passphrase_enc = excluded.passphrase_enc, updated_at = excluded.updated_at";

const char* kind_text(SshCredentialKind k) { return k == SshCredentialKind::Key ? "key" : "password"; }

// Expects the caller to hold the writer lock already, since it works on the bare connection. The
// context text is attached to both prepare and run failures, so the two callers can be told apart
// in errors.
Result<void> upsert(Connection& c, const SshCredentialRecord& r, const char* context) {
  auto st = c.prepare(kUpsert);
  if (!st) return fail_with(st, context);
  st->bind(1, r.id).bind(2, r.name).bind(3, kind_text(r.kind)).bind(4, r.secret_enc).bind(5, r.passphrase_enc);
  st->bind(6, format_time_offset(r.created_at)).bind(7, format_time_offset(r.updated_at));
  if (auto x = st->run(); !x) return fail_with(x, context);
  return {};
}

// Reads by position, so the SELECT must list id, name, kind, secret_enc, passphrase_enc,
// created_at, updated_at in that order; both queries that use it do.
Result<SshCredentialRecord> read_record(const Statement& st) {
  auto id = st.text(0), name = st.text(1), kind = st.text(2), secret = st.text(3), created = st.text(5),
       updated = st.text(6);
  auto pass = st.opt_text(4);
  // Column errors are checked before any value is dereferenced. The passphrase is tested apart
  // from the others because its column may be null and so has a different result type.
  for (auto* r : {&id, &name, &kind, &secret}) if (!*r) return pass_error(*r);
  if (!pass) return pass_error(pass);
  for (auto* r : {&created, &updated}) if (!*r) return pass_error(*r);
  SshCredentialRecord rec;
  auto canonical = stored_uuid(*id, "invalid credential id");
  if (!canonical) return pass_error(canonical);
  rec.id = std::move(*canonical);
  if (*kind == "key") rec.kind = SshCredentialKind::Key;
  else if (*kind == "password") rec.kind = SshCredentialKind::Password;
  else return fail("unknown credential kind '" + *kind + "'");
  auto times = read_ssh_row_times(*created, *updated);
  if (!times) return pass_error(times);
  rec.created_at = times->created_at;
  rec.updated_at = times->updated_at;
  rec.name = std::move(*name);
  rec.secret_enc = std::move(*secret);
  rec.passphrase_enc = std::move(*pass);
  return rec;
}

}  // namespace

// Looks up the stored ciphertexts first, then builds the whole row to write, all under one writer
// lock so the values merged in cannot change in between. Sealed values that are kept are copied as
// they stand, without being opened, so an edit that only renames a credential never needs the key
// to match.
Result<void> save_ssh_credential(Database& db, const SshCredentialView& cred, std::span<const std::uint8_t> key,
                                 const std::optional<std::string>& secret,
                                 const std::optional<std::string>& passphrase) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  std::optional<std::string> stored_secret, stored_pass;
  bool exists = false;
  {
    auto st = c.prepare("SELECT secret_enc, passphrase_enc FROM ssh_credentials WHERE id = ?1");
    if (!st) return pass_error(st);
    auto row = st->bind(1, cred.id).step();
    if (!row) return pass_error(row);
    if (*row) {
      exists = true;
      auto s = st->text(0);
      auto p = st->opt_text(1);
      if (!s) return pass_error(s);
      if (!p) return pass_error(p);
      stored_secret = std::move(*s);
      stored_pass = std::move(*p);
    }
  }
  // The two empty braces are secret_enc and passphrase_enc, filled in below. A passphrase that
  // stays unset is written as null and clears the column.
  SshCredentialRecord rec{cred.id, cred.name, cred.kind, {}, {}, cred.created_at, cred.updated_at};
  if (!secret) {
    if (!exists) return fail("a secret is required for a new credential");
    rec.secret_enc = *stored_secret;
  } else if (secret->empty()) {
    return fail("credential secret cannot be empty");
  } else {
    auto sealed = encrypt_ssh_secret(key, *secret);
    if (!sealed) return pass_error(sealed);
    rec.secret_enc = std::move(*sealed);
  }
  // For a key, an absent passphrase keeps the stored one, an empty string removes it, and other
  // text replaces it. For a password the input is ignored and the column ends up null, so
  // switching a credential from key to password drops its old passphrase.
  if (cred.kind == SshCredentialKind::Key) {
    if (!passphrase) {
      rec.passphrase_enc = stored_pass;
    } else if (!passphrase->empty()) {
      auto sealed = encrypt_ssh_secret(key, *passphrase);
      if (!sealed) return pass_error(sealed);
      rec.passphrase_enc = std::move(*sealed);
    }
  }
  return upsert(c, rec, "failed to save ssh credential");
}

// The six selected columns must stay in the member order that read_ssh_credential_row uses.
// Leaving out secret_enc makes passphrase_enc the fourth column here, not the fifth as in the
// record queries.
Result<std::vector<SshCredentialView>> list_ssh_credentials(Database& db) {
  return query_rows(db.writer(),
                    "SELECT id, name, kind, passphrase_enc, created_at, updated_at FROM ssh_credentials"
                    " ORDER BY name COLLATE NOCASE ASC",
                    {}, no_params, [](const Statement& st) -> Result<SshCredentialView> {
                      auto row = read_ssh_credential_row(st);
                      if (!row) return pass_error(row);
                      return ssh_credential_from_row(*row);
                    });
}

Result<std::vector<SshCredentialRecord>> load_ssh_credentials(Database& db) {
  return query_rows(db.writer(),
                    "SELECT id, name, kind, secret_enc, passphrase_enc, created_at, updated_at FROM ssh_credentials"
                    " ORDER BY name COLLATE NOCASE ASC",
                    {}, no_params, read_record);
}

// A missing id gives a successful empty optional, while a row that exists but cannot be read gives
// an error, so callers can tell absent from damaged.
Result<std::optional<SshCredentialRecord>> load_ssh_credential_record(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT id, name, kind, secret_enc, passphrase_enc, created_at, updated_at FROM ssh_credentials WHERE id = ?1");
  if (!st) return pass_error(st);
  auto row = st->bind(1, id).step();
  if (!row) return pass_error(row);
  if (!*row) return std::optional<SshCredentialRecord>();
  auto rec = read_record(*st);
  if (!rec) return pass_error(rec);
  return std::optional<SshCredentialRecord>(std::move(*rec));
}

Result<void> delete_ssh_credential(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // The count and the delete share one lock, so no other holder of it can attach a connection to
  // the credential between the check and the removal.
  Connection& c = guard->conn();
  auto count = c.prepare("SELECT COUNT(*) FROM ssh_connections WHERE credential_id = ?1");
  if (!count) return pass_error(count);
  auto row = count->bind(1, id).step();
  if (!row) return pass_error(row);
  auto n = count->integer(0);
  if (!n) return pass_error(n);
  if (*n > 0) return failf("credential is used by {} connection(s); reassign or delete them first", *n);
  auto del = c.prepare("DELETE FROM ssh_credentials WHERE id = ?1");
  if (!del) return fail_with(del, "failed to delete ssh credential");
  if (auto r = del->bind(1, id).run(); !r) return fail_with(r, "failed to delete ssh credential");
  return {};
}

// Does not count the connections that use the credential, unlike the client's delete, so a removal
// that arrives by replication is not refused here on that ground.
Result<void> delete_replicated_ssh_credential(Database& db, std::string_view id) {
  return run_locked(db.writer(), "DELETE FROM ssh_credentials WHERE id = ?1",
                    "failed to delete replicated ssh credential", [&](Statement& s) { s.bind(1, id); });
}

// Takes the record's ciphertexts and update time as given; no key is needed because nothing is
// sealed or opened.
Result<void> upsert_replicated_ssh_credential(Database& db, const SshCredentialRecord& record) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return upsert(guard->conn(), record, "failed to upsert replicated ssh credential");
}

}  // namespace wendro::db
