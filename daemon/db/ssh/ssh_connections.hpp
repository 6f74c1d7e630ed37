#pragma once
// db/ssh_connections: saved SSH connection profiles with their sealed secrets, and the move
// of a connection's stored secret into the credential vault.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"

namespace wendro::db {

struct SshConnectionSecrets {
  SshConnectionView connection;
  std::optional<std::string> password, passphrase, private_key;
};

// Stores a connection a client created or edited; absent secret inputs keep stored ones.
Result<void> save_ssh_connection(Database& db, const SshConnectionView& connection, std::span<const std::uint8_t> key,
                                 const std::optional<std::string>& password, const std::optional<std::string>& passphrase,
                                 const std::optional<std::string>& private_key);
Result<std::vector<SshConnectionView>> list_ssh_connections(Database& db);
Result<std::vector<SshConnectionRecord>> load_ssh_connections(Database& db);
Result<std::optional<SshConnectionRecord>> load_ssh_connection_record(Database& db, std::string_view id);
Result<void> delete_ssh_connection(Database& db, std::string_view id);
Result<void> upsert_replicated_ssh_connection(Database& db, const SshConnectionRecord& record);
// The connection with its opened secrets (a vault credential's secrets where it points at one).
Result<std::optional<SshConnectionSecrets>> load_ssh_connection_secrets(Database& db, std::string_view id,
                                                                        std::span<const std::uint8_t> key);
// Moves a stored key or password into the vault (reusing an equal credential); its id and
// whether it was reused. All or nothing.
Result<std::pair<std::string, bool>> move_ssh_secret_to_vault(Database& db, std::string_view id,
                                                              std::span<const std::uint8_t> key, std::string_view name,
                                                              Timestamp now);

}  // namespace wendro::db
