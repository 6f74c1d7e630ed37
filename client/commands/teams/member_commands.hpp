#pragma once
// The `wendro team` commands a team member runs about itself inside its session: `status`
// (its team identity), `send` (a message to one member or all), `inbox` (the messages relayed
// to a session, once or polled every second) and `report` (a worker's result). The acting
// session comes from the option, else WENDRO_SESSION_ID.

#include <optional>
#include <string>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/team/team_messages.hpp"

namespace wendro::client {

bool is_team_member_command(const cli::Matches& command);
// `team status` outside a team session: the line to print and exit 1 with, before connecting.
std::optional<std::string> team_status_refusal(const cli::Matches& command);

// {"delivered_at":...,"from":...,"payload":...,"seq":...}, compact, keys in this order.
std::string inbox_entry_line(const InboxEntry& entry);

Task<Result<void>> run_team_member_command(const cli::Matches& command, DaemonConnection& connection,
                                           const Console& console);

}  // namespace wendro::client
