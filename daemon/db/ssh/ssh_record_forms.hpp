#pragma once
// The stored SSH connection row and the record that the change history and the cluster carry,
// field for field; the secrets stay enciphered either way.

#include <optional>

#include "daemon/db/ssh/ssh_rows.hpp"
#include "protocol/ssh/ssh_connection.hpp"

namespace wendro::db {

// None when the row's id (or its credential's) is not a UUID: such a row is not carried.
std::optional<::wendro::SshConnectionRecord> wire_ssh_connection(const SshConnectionRecord& row);
SshConnectionRecord stored_ssh_connection(const ::wendro::SshConnectionRecord& record);

}  // namespace wendro::db
