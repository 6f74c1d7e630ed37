#pragma once
// db/ssh_credentials: the vault of reusable SSH keys and passwords, stored sealed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"

namespace wendro::db {

struct SshCredentialRecord {
  std::string id, name;
  SshCredentialKind kind = SshCredentialKind::Key;
  std::string secret_enc;
  std::optional<std::string> passphrase_enc;
  Timestamp created_at, updated_at;
  bool operator==(const SshCredentialRecord&) const = default;
};

// Stores a credential a client created or edited; absent secrets keep the stored ones.
Result<void> save_ssh_credential(Database& db, const SshCredentialView& credential,
                                 std::span<const std::uint8_t> key, const std::optional<std::string>& secret,
                                 const std::optional<std::string>& passphrase);
// Names in ASCII-case-insensitive order; no secret is read.
Result<std::vector<SshCredentialView>> list_ssh_credentials(Database& db);
Result<std::vector<SshCredentialRecord>> load_ssh_credentials(Database& db);
Result<std::optional<SshCredentialRecord>> load_ssh_credential_record(Database& db, std::string_view id);
// Refused while a connection uses the credential.
Result<void> delete_ssh_credential(Database& db, std::string_view id);
Result<void> delete_replicated_ssh_credential(Database& db, std::string_view id);
Result<void> upsert_replicated_ssh_credential(Database& db, const SshCredentialRecord& record);

}  // namespace wendro::db
