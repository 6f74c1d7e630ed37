#pragma once
// Stored SSH connections and vault credentials: row readers, their conversions, and the
// sealing of stored secrets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/sql.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

// XChaCha20-Poly1305 under the SHA-256 of the key bytes; base64 of nonce, ciphertext, tag.
Result<std::string> encrypt_ssh_secret(std::span<const std::uint8_t> key, std::string_view secret);
Result<std::string> decrypt_ssh_secret(std::span<const std::uint8_t> key, std::string_view stored);

// The same under the key text of the cluster configuration.
inline Result<std::string> seal_ssh_secret(std::string_view key, std::string_view secret) {
  return encrypt_ssh_secret({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, secret);
}
inline Result<std::string> open_ssh_secret(std::string_view key, std::string_view sealed) {
  return decrypt_ssh_secret({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, sealed);
}

// The value sealed under the new key when only the old key opens it; none when it is absent
// or the new key opens it already. A value neither key opens adds its label to `failures`.
std::optional<std::string> rekey_ssh_secret(std::string_view old_key, std::string_view new_key,
                                            const std::optional<std::string>& sealed, std::string label,
                                            std::vector<std::string>& failures);

// The 15 values of one ssh_connections row, in the connection column order.
struct SshConnectionRow {
  std::string id, name, host;
  std::int64_t port = 22;
  std::string username;
  std::optional<std::string> remote_dir;
  std::string auth_method;
  std::optional<std::string> key_path, password_enc, passphrase_enc;
  std::string extra_args, created_at, updated_at;
  std::optional<std::string> key_enc, credential_id;
};

// Columns in the order of SshConnectionRow (see ssh_connection_table.hpp).
Result<SshConnectionRow> read_ssh_connection_row(const Statement& st);
// Fails with "Query returned no rows" when the id has no row.
Result<SshConnectionRow> query_ssh_connection_row(Connection& c, std::string_view id);

// The stored and replicated connection.
struct SshConnectionRecord {
  std::string id, name, host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> remote_dir;
  std::string auth_method;
  std::optional<std::string> key_path, password_enc, passphrase_enc, key_enc, credential_id;
  std::vector<std::string> extra_args;
  Timestamp created_at, updated_at;
};
Result<SshConnectionRecord> ssh_connection_record_from_row(const SshConnectionRow& row);

struct SshAuthAgent {};
struct SshAuthKeyFile {
  std::string key_path;
  bool passphrase_set = false;
};
struct SshAuthKeyStored {
  bool key_set = false, passphrase_set = false;
};
struct SshAuthPassword {
  bool password_set = false;
};
struct SshAuthSavedKey {
  std::string credential_id;
};
struct SshAuthSavedPassword {
  std::string credential_id;
};
using SshAuthMethod =
    std::variant<SshAuthAgent, SshAuthKeyFile, SshAuthKeyStored, SshAuthPassword, SshAuthSavedKey, SshAuthSavedPassword>;

// The client-facing connection; secrets show only as "set" flags.
struct SshConnectionView {
  std::string id, name, host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> remote_dir;
  SshAuthMethod auth;
  std::vector<std::string> extra_args;
  Timestamp created_at, updated_at;
};
Result<SshConnectionView> ssh_connection_from_row(const SshConnectionRow& row);

// The creation and update times every SSH row keeps, read strictly.
struct SshRowTimes {
  Timestamp created_at, updated_at;
};
// "invalid created_at timestamp" or "invalid updated_at timestamp" when one does not read.
Result<SshRowTimes> read_ssh_row_times(std::string_view created_at, std::string_view updated_at);

struct SshCredentialRow {
  std::string id, name, kind;
  std::optional<std::string> passphrase_enc;
  std::string created_at, updated_at;
};
Result<SshCredentialRow> read_ssh_credential_row(const Statement& st);

enum class SshCredentialKind { Key, Password };
struct SshCredentialView {
  std::string id, name;
  SshCredentialKind kind = SshCredentialKind::Key;
  bool passphrase_set = false;
  Timestamp created_at, updated_at;
};
Result<SshCredentialView> ssh_credential_from_row(const SshCredentialRow& row);

// Re-seals every stored SSH secret under the new key; values neither key opens are reported.
Result<void> rekey_ssh_secrets(Database& db, std::string_view old_key, std::string_view new_key);

}  // namespace wendro::db
