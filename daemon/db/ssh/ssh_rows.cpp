/*
 * Turns rows of the SSH tables into checked records and views, and seals, opens and re-keys the
 * secrets they hold. Records keep the ciphertexts for storage and replication, while views only
 * tell whether a secret is set. Reading runs in two steps: a row is first fetched as plain
 * columns, then converted, which is where ids, times and kinds are validated. Changing the key
 * walks both tables, reseals what the old key opens and reports the rest at the end.
 */
#include "daemon/db/ssh/ssh_rows.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/ssh/ssh_connection_table.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "util/base64.hpp"
#include "util/crypto/aead.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/text/unicode.hpp"

namespace wendro::db {

namespace {

constexpr auto kCipher = crypto::Aead::xchacha20_poly1305;

// The cipher key is the SHA-256 of the key material; zeroed on every path out.
struct DerivedKey {
  crypto::Key32 bytes;
  explicit DerivedKey(std::span<const std::uint8_t> material) : bytes(crypto::sha256(material)) {}
  ~DerivedKey() { crypto::secure_zero(bytes); }
};

// Falls back to no arguments instead of failing, so a bad value does not make the connection
// unreadable. It is all or nothing: ["-v", 1] gives an empty list, not just "-v", since a partial
// argument list could mean something else.
std::vector<std::string> extra_args_or_empty(const std::string& text) {
  std::vector<std::string> out;
  auto v = json::parse(text);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return {};
    out.push_back(e.as_string());
  }
  return out;
}

}  // namespace

// A fresh random nonce is drawn each time, so sealing the same secret twice gives different text.
// Stored values therefore cannot be compared to find equal secrets; they must be opened first.
Result<std::string> encrypt_ssh_secret(std::span<const std::uint8_t> key, std::string_view secret) {
  // The stored form: base64 of nonce || ciphertext || tag.
  crypto::Bytes out(crypto::aead_nonce_size(kCipher));
  if (!crypto::fill_random(out)) return fail("failed to encrypt secret: aead::Error");
  DerivedKey derived(key);
  // At this point out holds just the nonce, so it serves as the nonce argument; the sealed bytes
  // may be appended only afterwards. The empty last argument is the associated data and must be
  // the same when opening.
  auto sealed = crypto::aead_seal(kCipher, derived.bytes, out, crypto::as_bytes(secret), {});
  if (!sealed) return fail("failed to encrypt secret: aead::Error");
  crypto::append(out, *sealed);
  return base64::encode(out);
}

// Reverses encrypt_ssh_secret. The caller owns the returned plain text and has to wipe it if it
// should not linger in memory.
Result<std::string> decrypt_ssh_secret(std::span<const std::uint8_t> key, std::string_view stored) {
  auto bytes = base64::decode(stored);
  if (!bytes) return fail("failed to base64-decode secret");
  const std::size_t nonce_size = crypto::aead_nonce_size(kCipher);
  // With a 24-byte nonce and a 16-byte tag, up to 24 bytes counts as truncated, 25 to 39 is
  // reported as a failed decryption, and 40 is the smallest size that reaches the cipher, being a
  // sealed empty secret. These checks also keep first and subspan within the buffer.
  if (bytes->size() < nonce_size + 1) return fail("stored secret is truncated");
  if (bytes->size() < nonce_size + crypto::kAeadTagSize) return fail("failed to decrypt secret (wrong key?): aead::Error");
  DerivedKey derived(key);
  const crypto::ByteView all(*bytes);
  auto opened = crypto::aead_open(kCipher, derived.bytes, all.first(nonce_size), all.subspan(nonce_size), {});
  if (!opened) return fail("failed to decrypt secret (wrong key?): aead::Error");
  std::string plain(crypto::as_text(*opened));
  // Wiped before the UTF-8 check so the buffer is cleared whichever way that check goes.
  crypto::secure_zero(*opened);
  if (!text::is_valid_utf8(plain)) {
    crypto::secure_zero(plain);
    return fail("decrypted secret is not valid UTF-8");
  }
  return plain;
}

Result<SshConnectionRow> read_ssh_connection_row(const Statement& st) {
  return read_strict_row(st, kSshConnectionTable);
}

// Runs on a connection supplied by the caller and takes no lock itself. An unknown id is an error
// here, not an empty result.
Result<SshConnectionRow> query_ssh_connection_row(Connection& c, std::string_view id) {
  auto st = c.prepare(sql_join<"SELECT ", kSshConnectionColumns, " FROM ssh_connections WHERE id = ?1">);
  if (!st) return std::unexpected(st.error());
  auto more = st->bind(1, id).step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return fail("Query returned no rows");
  return read_ssh_connection_row(*st);
}

// Copies auth_method without checking it, so a row with an unknown method still loads as a record
// although ssh_connection_from_row refuses it.
Result<SshConnectionRecord> ssh_connection_record_from_row(const SshConnectionRow& row) {
  SshConnectionRecord r;
  auto id = stored_uuid(row.id, "invalid connection id");
  if (!id) return std::unexpected(id.error());
  r.id = *id;
  r.name = row.name;
  r.host = row.host;
  r.username = row.username;
  r.remote_dir = row.remote_dir;
  r.auth_method = row.auth_method;
  r.key_path = row.key_path;
  r.password_enc = row.password_enc;
  r.passphrase_enc = row.passphrase_enc;
  r.key_enc = row.key_enc;
  if (row.credential_id) {
    auto cred = stored_uuid(*row.credential_id, "invalid credential_id");
    if (!cred) return std::unexpected(cred.error());
    r.credential_id = *cred;
  }
  r.extra_args = extra_args_or_empty(row.extra_args);
  auto times = read_ssh_row_times(row.created_at, row.updated_at);
  if (!times) return pass_error(times);
  r.created_at = times->created_at;
  r.updated_at = times->updated_at;
  // Keeps the low 16 bits of the port: 22 stays 22, while 65558 would become 22 as well.
  r.port = static_cast<std::uint16_t>(row.port & 0xFFFF);
  return r;
}

// The auth_method text decides which columns matter. Columns that belong to other methods are
// ignored, so a leftover password_enc on an agent connection does not show up in the view.
Result<SshConnectionView> ssh_connection_from_row(const SshConnectionRow& row) {
  SshConnectionView v;
  const std::string& m = row.auth_method;
  // The saved methods are meaningless without a credential to point at, so a null id and one with
  // no canonical form both fail, with the message of the method in question.
  auto saved_id = [&](const char* message) -> Result<std::string> {
    std::string c = row.credential_id ? canonical_uuid(*row.credential_id) : std::string();
    if (c.empty()) return fail(message);
    return c;
  };
  if (m == "agent") {
    v.auth = SshAuthAgent{};
  } else if (m == "key_file") {
    // A null key_path is shown as an empty path instead of failing. The passphrase is passed on
    // only as a flag, never as ciphertext.
    v.auth = SshAuthKeyFile{row.key_path.value_or(""), row.passphrase_enc.has_value()};
  } else if (m == "key_stored") {
    v.auth = SshAuthKeyStored{row.key_enc.has_value(), row.passphrase_enc.has_value()};
  } else if (m == "password") {
    v.auth = SshAuthPassword{row.password_enc.has_value()};
  } else if (m == "saved_key") {
    auto id = saved_id("saved_key connection has no valid credential_id");
    if (!id) return std::unexpected(id.error());
    v.auth = SshAuthSavedKey{*id};
  } else if (m == "saved_password") {
    auto id = saved_id("saved_password connection has no valid credential_id");
    if (!id) return std::unexpected(id.error());
    v.auth = SshAuthSavedPassword{*id};
  } else {
    return fail("unknown auth_method '" + m + "'");
  }
  auto id = stored_uuid(row.id, "invalid connection id");
  if (!id) return std::unexpected(id.error());
  v.id = *id;
  v.name = row.name;
  v.host = row.host;
  v.username = row.username;
  v.remote_dir = row.remote_dir;
  v.port = static_cast<std::uint16_t>(row.port & 0xFFFF);
  v.extra_args = extra_args_or_empty(row.extra_args);
  auto times = read_ssh_row_times(row.created_at, row.updated_at);
  if (!times) return pass_error(times);
  v.created_at = times->created_at;
  v.updated_at = times->updated_at;
  return v;
}

// Shared by connections and credentials so both reject bad times with the same messages;
// created_at is checked first and its error wins when both are bad.
Result<SshRowTimes> read_ssh_row_times(std::string_view created_at, std::string_view updated_at) {
  auto created = stored_time(created_at, "invalid created_at timestamp");
  if (!created) return pass_error(created);
  auto updated = stored_time(updated_at, "invalid updated_at timestamp");
  if (!updated) return pass_error(updated);
  return SshRowTimes{*created, *updated};
}

// Members are filled in the order listed, which has to match the column order of the SELECT behind
// the statement.
Result<SshCredentialRow> read_ssh_credential_row(const Statement& st) {
  return read_row_members<SshCredentialRow>(st, &SshCredentialRow::id, &SshCredentialRow::name,
                                            &SshCredentialRow::kind, &SshCredentialRow::passphrase_enc,
                                            &SshCredentialRow::created_at, &SshCredentialRow::updated_at);
}

Result<SshCredentialView> ssh_credential_from_row(const SshCredentialRow& row) {
  SshCredentialView v;
  auto id = stored_uuid(row.id, "invalid credential id");
  if (!id) return std::unexpected(id.error());
  v.id = *id;
  v.name = row.name;
  if (row.kind == "key") v.kind = SshCredentialKind::Key;
  else if (row.kind == "password") v.kind = SshCredentialKind::Password;
  else return fail("unknown credential kind '" + row.kind + "'");
  auto times = read_ssh_row_times(row.created_at, row.updated_at);
  if (!times) return pass_error(times);
  v.created_at = times->created_at;
  v.updated_at = times->updated_at;
  v.passphrase_set = row.passphrase_enc.has_value();
  return v;
}

// Returns a value only when there is new ciphertext to store. Nothing comes back when the secret
// is absent, already opens under the new key, or could not be converted; only the last case adds
// its label to failures.
std::optional<std::string> rekey_ssh_secret(std::string_view old_key, std::string_view new_key,
                                            const std::optional<std::string>& sealed, std::string label,
                                            std::vector<std::string>& failures) {
  if (!sealed) return std::nullopt;
  // Trying the new key first makes a repeated run harmless: secrets converted earlier are skipped
  // instead of being reported as failures of the old key.
  if (open_ssh_secret(new_key, *sealed)) return std::nullopt;
  auto plain = open_ssh_secret(old_key, *sealed);
  if (!plain) {
    failures.push_back(std::move(label));
    return std::nullopt;
  }
  auto resealed = seal_ssh_secret(new_key, *plain);
  // The plain text is wiped before the result is examined, so it is cleared on the failure path
  // too.
  crypto::secure_zero(*plain);
  if (!resealed) {
    failures.push_back(std::move(label));
    return std::nullopt;
  }
  return std::move(*resealed);
}

// A secret that opens under neither key does not stop the run: it stays as it was, the others are
// still converted, and the call ends in an error that names it. An error is therefore no sign that
// nothing changed. Database errors, by contrast, return at once.
Result<void> rekey_ssh_secrets(Database& db, std::string_view old_key, std::string_view new_key) {
  if (old_key == new_key) return {};
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  std::vector<std::string> failures;

  struct ConnectionRow {
    std::string id;
    std::optional<std::string> a, b, k;
  };
  auto connections =
      select_rows<ConnectionRow>(c, "SELECT id, password_enc, passphrase_enc, key_enc FROM ssh_connections",
                                 &ConnectionRow::id, &ConnectionRow::a, &ConnectionRow::b, &ConnectionRow::k);
  if (!connections) return pass_error(connections);
  for (const ConnectionRow& r : *connections) {
    auto pw = rekey_ssh_secret(old_key, new_key, r.a, fmt::format("connection {} password", r.id), failures);
    auto pp = rekey_ssh_secret(old_key, new_key, r.b, fmt::format("connection {} passphrase", r.id), failures);
    auto key = rekey_ssh_secret(old_key, new_key, r.k, fmt::format("connection {} private key", r.id), failures);
    if (!pw && !pp && !key) continue;
    // An unset result is bound as null, and COALESCE then keeps the stored column. If only the
    // password was resealed, ?3 and ?4 are null and the passphrase and private key stay untouched.
    // updated_at is not changed either.
    auto st = c.prepare(
        "UPDATE ssh_connections SET password_enc = COALESCE(?2, password_enc), passphrase_enc = COALESCE(?3,"
        " passphrase_enc), key_enc = COALESCE(?4, key_enc) WHERE id = ?1");
    if (!st) return pass_error(st);
    if (auto x = st->bind(1, r.id).bind(2, pw).bind(3, pp).bind(4, key).run(); !x) return x;
  }
  struct CredentialRow {
    std::string id, secret;
    std::optional<std::string> passphrase;
  };
  auto credentials = select_rows<CredentialRow>(c, "SELECT id, secret_enc, passphrase_enc FROM ssh_credentials",
                                                &CredentialRow::id, &CredentialRow::secret, &CredentialRow::passphrase);
  if (!credentials) return pass_error(credentials);
  for (const CredentialRow& r : *credentials) {
    auto secret = rekey_ssh_secret(old_key, new_key, r.secret, fmt::format("credential {} secret", r.id), failures);
    auto pass =
        rekey_ssh_secret(old_key, new_key, r.passphrase, fmt::format("credential {} passphrase", r.id), failures);
    // Rows with nothing to write are skipped, whether they were converted before or failed;
    // failures have already been noted by then.
    if (!secret && !pass) continue;
    auto st = c.prepare(
        "UPDATE ssh_credentials SET secret_enc = COALESCE(?2, secret_enc), passphrase_enc = COALESCE(?3,"
        " passphrase_enc) WHERE id = ?1");
    if (!st) return pass_error(st);
    if (auto x = st->bind(1, r.id).bind(2, secret).bind(3, pass).run(); !x) return x;
  }
  // Labels carry the row id and the field but no secret content, so the joined message can say
  // which entries need to be entered again.
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : ", ") + f;
  return failf("{} ssh secret(s) decrypt under neither the old nor the new cluster key and were left as they were: {}",
               failures.size(), joined);
}

}  // namespace wendro::db
