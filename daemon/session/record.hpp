#pragma once
// The stored forms of a session (its `sessions` row and its `pty_holders` row) and the records
// the daemon works with, each way.

#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "protocol/session/info.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session {

db::SessionRow session_row_from_info(const SessionInfo& info);

// The row's stored fields; everything a row does not keep starts at its default. A damaged
// JSON or id column falls back to the default of its field; only a damaged session id fails.
Result<SessionInfo> session_info_from_row(const db::SessionRow& row);

db::PtyHolderRecord holder_row(const pty_holder::HolderRecord& record);
// Error: "stored holder session id <id> is damaged".
Result<pty_holder::HolderRecord> holder_record(const db::PtyHolderRecord& row);

}  // namespace wendro::daemon::session
