#pragma once
// The member file workers of this daemon: what a team member's file requests reach of the
// server state (this node's key and its projects).

#include <memory>

#include "daemon/fs_worker/member_requests.hpp"

namespace wendro::daemon {

struct ServerState;

std::shared_ptr<fs_worker::MemberFileWorkers> member_file_workers(const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
