#pragma once
// The stored SSH connection and credential rows and the records that the change history and
// the cluster carry, field for field; the secrets stay enciphered either way.

#include <optional>

#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"

namespace wendro::db {

// None when the row's id (or its credential's) is not a UUID: such a row is not carried.
std::optional<::wendro::SshConnectionRecord> wire_ssh_connection(const SshConnectionRecord& row);
SshConnectionRecord stored_ssh_connection(const ::wendro::SshConnectionRecord& record);
// None when the row's id is not a UUID.
std::optional<::wendro::SshCredentialRecord> wire_ssh_credential(const SshCredentialRecord& row);
SshCredentialRecord stored_ssh_credential(const ::wendro::SshCredentialRecord& record);

}  // namespace wendro::db
