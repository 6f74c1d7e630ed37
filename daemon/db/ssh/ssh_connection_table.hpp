#pragma once
// The ssh_connections table's columns, declared once on its stored row.

#include "daemon/db/engine/tables/columns.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"

namespace wendro::db {

// The ssh_connections table, declared on its row; its update keeps the creation time.
inline constexpr auto kSshConnectionTable = table<SshConnectionRow>(
    "ssh_connections", col<&SshConnectionRow::id>("id"), col<&SshConnectionRow::name>("name"),
    col<&SshConnectionRow::host>("host"), col<&SshConnectionRow::port>("port"),
    col<&SshConnectionRow::username>("username"), col<&SshConnectionRow::remote_dir>("remote_dir"),
    col<&SshConnectionRow::auth_method>("auth_method"), col<&SshConnectionRow::key_path>("key_path"),
    col<&SshConnectionRow::password_enc>("password_enc"), col<&SshConnectionRow::passphrase_enc>("passphrase_enc"),
    col<&SshConnectionRow::extra_args>("extra_args"), col<&SshConnectionRow::created_at>("created_at").insert_only(),
    col<&SshConnectionRow::updated_at>("updated_at"), col<&SshConnectionRow::key_enc>("key_enc"),
    col<&SshConnectionRow::credential_id>("credential_id"));
using SshConnectionSql = TableSql<kSshConnectionTable>;
// The columns read_ssh_connection_row reads, in its order.
inline constexpr auto kSshConnectionColumns = SshConnectionSql::columns;

}  // namespace wendro::db
