#pragma once
// The ids the daemon puts into a session's environment (WENDRO_SESSION_ID, WENDRO_TEAM_ID, and
// the former ZAPH_ names), as the commands run inside a session read them.

#include <optional>
#include <string_view>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::client {

// WENDRO_<name>, else ZAPH_<name>, when it holds a UUID. A malformed value counts as none; a
// set but malformed WENDRO_ value hides a ZAPH_ one.
std::optional<Uuid> uuid_from_env(std::string_view name);

// `given` when present, else the session's own id; `flag` names the option for the message.
Result<Uuid> session_id_or_env(const std::optional<Uuid>& given, std::string_view flag);

}  // namespace wendro::client
