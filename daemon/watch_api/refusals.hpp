#pragma once
// How the watch API refuses a request that does not authenticate: every refusal answers the
// same 401 so a device cannot tell which check failed; the reason goes only to the audit log
// ("auth_failure", detail "watch_" + the reason).

#include <optional>
#include <string_view>

#include "daemon/auth/rate_limits.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/watch_api/reply.hpp"

namespace wendro::daemon::watch_api {

// A failure that counts against the peer's address in the watch limiter (bad capability,
// malformed headers, bad signature, replay): enough of them block the address.
WatchReply reject_watch_auth(const audit::AuditLog& audit, const std::optional<audit::Peer>& peer,
                             AuthRateLimiter& limiter, std::string_view reason);
// A refusal that is audited but not counted (expired, revoked, stale): a device with an old
// token or a wrong clock is not locked out.
WatchReply record_watch_refusal(const audit::AuditLog& audit, const std::optional<audit::Peer>& peer,
                                std::string_view reason);

}  // namespace wendro::daemon::watch_api
