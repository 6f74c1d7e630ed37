#pragma once
// The SSH connection services from the server state: the store, the cluster's secret key and
// default session user from the live configuration, and terminal sessions for ssh.

#include <memory>
#include <optional>

#include "daemon/ssh/ssh_handlers.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

struct ServerState;

std::shared_ptr<const ssh::SshServices> build_ssh_services(const std::shared_ptr<ServerState>& state,
                                                           const std::optional<Uuid>& node_id);

}  // namespace wendro::daemon
