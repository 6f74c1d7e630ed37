/*
 * Writes a failed authentication to the audit log and answers with the shared 401, the counted
 * variant also marking the peer in the rate limiter.
 */
#include "daemon/watch_api/refusals.hpp"

#include <string>

namespace wendro::daemon::watch_api {

WatchReply record_watch_refusal(const audit::AuditLog& audit, const std::optional<audit::Peer>& peer,
                                std::string_view reason) {
  audit::write_audit_entry(audit, "auth_failure", peer, "watch_" + std::string(reason));
  return watch_unauthorized_reply();
}

WatchReply reject_watch_auth(const audit::AuditLog& audit, const std::optional<audit::Peer>& peer,
                             AuthRateLimiter& limiter, std::string_view reason) {
  auto reply = record_watch_refusal(audit, peer, reason);
  // Without a peer address there is nothing to count against.
  if (peer) record_auth_failure(limiter, {*peer});
  return reply;
}

}  // namespace wendro::daemon::watch_api
