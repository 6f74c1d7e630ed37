/*
 * Builds the watch API's JSON error replies and handles a refused watch request, which is audited,
 * counted and then answered. The reason reaches the audit entry only, not the client.
 */
#include "daemon/auth/watch_refusal.hpp"

#include <string>

#include "daemon/auth/rate_limits.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon {

server::Response watch_json_reply(const server::Request& request, unsigned status, std::string_view code,
                                  std::string_view message) {
  // Both texts go through the JSON string writer, so quotes in them cannot break the body.
  std::string body = R"({"error":)";
  json::append_json_string(body, code);
  body += R"(,"message":)";
  json::append_json_string(body, message);
  body += '}';
  return server::Response::text(request, status, "application/json", std::move(body));
}

server::Response reject_watch_request(const AuthServices& services, const std::optional<audit::Peer>& peer,
                                      const server::Request& request, std::string_view reason) {
  audit::write_audit_entry(services.audit, "auth_failure", peer, "watch_" + std::string(reason));
  // Only the address is given, so in_session stays false and the failure shares its count with
  // ordinary sign-ins from there.
  if (peer && services.limiter) record_auth_failure(*services.limiter, {*peer});
  return watch_json_reply(request, 401, "unauthorized", "authentication failed");
}

}  // namespace wendro::daemon
