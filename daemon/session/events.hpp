#pragma once
// In-band texts of the session event loop and the helpers the end-of-session paths share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/engine/database.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

// "pty", "sdk" or "adopted", as log lines name the mode.
std::string mode_text(SessionMode mode);
// "__STATUS__:" followed at once by the message's compact JSON.
std::string status_marker(const ServerMessage& message);
std::string session_killed_marker(const Uuid& id);
// The turn-end line of SDK back ends that write none themselves:
// {"exit_code":<code or null>,"success":<code is 0>,"type":"wendro_result"}.
std::string result_line(std::optional<std::int32_t> exit_code);
// A process's exit code: 128 + signal for a signalled one, none when unknown.
std::optional<std::int32_t> exit_code_of(int code, int signal);
// Deletes the session's row (blocking: from the session event loop's thread or the pool); a
// failure logs `warning` followed by the error.
void delete_session_row(const db::DatabaseHandle& store, const Uuid& id, std::string_view warning);

}  // namespace wendro::daemon::session
