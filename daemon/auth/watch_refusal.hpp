#pragma once
// The watch API's refusal of a request whose watch token is stale, revoked or expired: audited
// with the reason, counted as a failed sign-in of its address, answered with one fixed 401 that
// does not say which.

#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "daemon/auth/auth_services.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/server/http_message.hpp"

namespace wendro::daemon {

// The watch API's error reply: `status` with the JSON body {"error": code, "message": message}.
server::Response watch_json_reply(const server::Request& request, unsigned status, std::string_view code,
                                  std::string_view message);

// Writes the audit entry "auth_failure" with detail "watch_" + reason ("stale", "revoked",
// "expired") and counts the failure against the peer's address in the sign-in limiter, so bad
// signatures and replays are throttled like other failed sign-ins; then answers 401
// "unauthorized" / "authentication failed". The reply is the same whether or not the entry
// could be written.
server::Response reject_watch_request(const AuthServices& services, const std::optional<audit::Peer>& peer,
                                      const server::Request& request, std::string_view reason);

}  // namespace wendro::daemon
