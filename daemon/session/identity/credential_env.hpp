#pragma once
// The session credential a session's programs present to their daemon: minted for the session,
// its account and its chat link, and put into the environment the program starts with under
// "ZAPH_TOKEN" and then "WENDRO_TOKEN" (both always the same value). Never the node's own token;
// the value is never logged.

#include <map>
#include <optional>
#include <string>

#include "daemon/session/neighbours.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::session {

// Without a minter nothing is set; a failed mint warns and sets nothing (the program runs
// without a credential rather than with a stale one: both names are removed then).
void inject_session_credential(const SessionManager& manager, std::map<std::string, std::string>& env, const Uuid& session_id,
                               const std::optional<std::string>& run_as_user,
                               const std::optional<CredentialScope>& chat_link);

}  // namespace wendro::daemon::session
