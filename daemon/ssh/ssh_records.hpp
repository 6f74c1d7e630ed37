#pragma once
// The SSH connections and vault credentials in the forms clients and peers see, made from the
// store's forms and back.

#include <optional>
#include <string_view>

#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::ssh {

// The `node_id` replies carry in their records: the answering node's id, none outside a cluster
// ("standalone").
std::optional<Uuid> record_node_id(std::string_view node_id_text);

SshConnection connection_from_view(const db::SshConnectionView& view, std::string_view node_id_text);
db::SshConnectionView view_from_connection(const SshConnection& connection);
SshCredential credential_from_view(const db::SshCredentialView& view, std::string_view node_id_text);
db::SshCredentialView view_from_credential(const SshCredential& credential);

}  // namespace wendro::daemon::ssh
