/*
 * Hands a session's new tags to the session manager and answers with the tags it reports back, or
 * with one error when the call fails.
 */
#include "daemon/session_control/tag_session.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_control {

namespace {

// For the logs only: the tags `a` and `b` give "a, b", and no tags give an empty text.
std::string joined(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace

std::vector<ServerMessage> tag_session(SessionManager& sessions, const client_message::TagSession& request) {
  const std::string id = request.session_id.to_string();
  handler_log().info("tag_session: received request", {kv("session_id", id), kv("tags", joined(request.tags))});
  auto applied = sessions.apply_session_tags(request.session_id, request.tags);
  if (!applied) return {server::error_reply("failed to set tags: " + applied.error().to_string())};
  handler_log().info("tag_session: tags updated successfully", {kv("session_id", id), kv("tags", joined(request.tags))});
  // The reply carries the tags the manager returned, not the requested ones.
  return {ServerMessage::make(server_message::SessionTagsUpdated{request.session_id, applied->tags})};
}

}  // namespace wendro::daemon::session_control
