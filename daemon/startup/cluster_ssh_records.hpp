#pragma once
// The SSH connection row as this node's database keeps it and as the cluster carries it, field
// for field; the secrets stay enciphered either way.

#include <optional>

#include "daemon/db/ssh/ssh_rows.hpp"
#include "protocol/ssh/ssh_connection.hpp"

namespace wendro::daemon {

// None when the row's id (or its credential's) is not a UUID: such a row is not replicated.
std::optional<SshConnectionRecord> wire_ssh_connection(const db::SshConnectionRecord& row);
db::SshConnectionRecord stored_ssh_connection(const SshConnectionRecord& record);

}  // namespace wendro::daemon
