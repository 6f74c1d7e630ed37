#pragma once
// The stored form of a session (a `sessions` row) and the client-visible record, each way.

#include "daemon/db/sessions/sessions.hpp"
#include "protocol/session/session_info.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session {

db::SessionRow session_row_from_info(const SessionInfo& info);

// The row's stored fields; everything a row does not keep starts at its default. A damaged
// JSON or id column falls back to the default of its field; only a damaged session id fails.
Result<SessionInfo> session_info_from_row(const db::SessionRow& row);

}  // namespace wendro::daemon::session
