/*
 * Changes two parts of a stored record, a session's name and the layout slot of a session or an
 * agent, and turns the outcome into reply messages. A session is looked up, edited under its lock
 * and written to the store if there is one, and then a copy of its record is announced. The two
 * requests differ on a store failure: a rename is still announced and answered as done, while a
 * slot change stops and answers the error. An agent's slot is written to the store alone and
 * passed on through the callback.
 */
#include "daemon/session_control/session_record.hpp"

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_control {

namespace {

ServerMessage slot_set(const Uuid& request_id, std::optional<std::string> error) {
  return ServerMessage::make(server_message::LayoutSlotSet{request_id, std::move(error)});
}

// The session's new record reaches the other clients and, in a cluster, the replicated state.
void announce(SessionManager& sessions, const SessionInfo& info) {
  sessions.updates().send(info);
  sessions.broadcast_session_update(
      {.kind = session::SessionMutation::Kind::Updated, .session = {.info = info}, .session_id = info.id});
}

// An empty slot stays empty on its way to the store, so clearing a slot takes the same call as
// setting one.
std::optional<std::string> slot_text(const std::optional<Uuid>& slot) {
  if (!slot) return std::nullopt;
  return slot->to_string();
}

Result<void> set_session_slot(SessionManager& sessions, const Uuid& id, const std::optional<Uuid>& slot) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  // The record is copied out while the lock is held, so the store write and the announcement use
  // one consistent copy without holding the session's lock.
  auto info = (*s)->with_state([&](session::SessionState& st) {
    st.info.layout_slot = slot;
    return st.info;
  });
  if (const auto& store = sessions.db()) {
    // The in-memory slot stays as set; the failure is answered and nothing is announced.
    if (auto saved = db::set_session_layout_slot(*store, id.to_string(), slot_text(slot)); !saved)
      return std::unexpected(std::move(saved.error()));
  }
  announce(sessions, info);
  return {};
}

// Returns the error text, or nothing on success, ready for the `error` field of the reply.
std::optional<std::string> set_agent_slot(SessionManager& sessions, const Uuid& agent_id, const std::optional<Uuid>& slot,
                                          const std::function<void(const db::AgentInfoRow&)>& agent_changed) {
  const auto not_found = "agent " + agent_id.to_string() + " not found";
  const auto& store = sessions.db();
  if (!store) return not_found;
  auto updated = db::set_agent_layout_slot(*store, agent_id.to_string(), slot_text(slot));
  // The result has two layers: a failed call is a store error and keeps its cause, while a
  // successful call without a row means that no such agent is stored.
  if (!updated) return updated.error().context("failed to record the agent's layout slot").to_string();
  if (!*updated) return not_found;
  // The slot is part of the agent's replicated metadata: peers get the record, clients
  // `agent_updated`.
  if (agent_changed) agent_changed(**updated);
  return std::nullopt;
}

}  // namespace

std::vector<ServerMessage> rename_session(SessionManager& sessions, const client_message::RenameSession& request) {
  const std::string id = request.session_id.to_string();
  handler_log().info("rename_session: received request", {kv("session_id", id), kv("new_name", request.name)});
  auto s = sessions.get_session(request.session_id);
  if (!s) return {server::error_reply(s.error().to_string())};
  // Taken once, so that memory and the store hold the same time.
  const Timestamp now = Timestamp::now();
  auto info = (*s)->with_state([&](session::SessionState& st) {
    st.info.name = request.name;
    st.info.last_active = now;
    return st.info;
  });
  if (const auto& store = sessions.db()) {
    if (auto saved = db::set_session_name(*store, id, request.name, now); !saved)
      handler_log().warn("failed to persist session name", {kv("session_id", id), kv("error", saved.error().to_string())});
  }
  announce(sessions, info);
  handler_log().info("rename_session: session renamed successfully", {kv("session_id", id), kv("new_name", request.name)});
  return {ServerMessage::make(server_message::SessionUpdated{info})};
}

std::vector<ServerMessage> set_layout_slot(SessionManager& sessions, const client_message::SetLayoutSlot& request,
                                           const std::function<void(const db::AgentInfoRow&)>& agent_changed) {
  if (const auto* agent = std::get_if<LayoutSlotTarget::Agent>(&request.target.v))
    return {slot_set(request.request_id, set_agent_slot(sessions, agent->agent_id, request.slot, agent_changed))};
  // The agent case has returned above, so the target must be a session here; with a third kind of
  // target `std::get` would throw.
  const Uuid& id = std::get<LayoutSlotTarget::Session>(request.target.v).session_id;
  auto set = set_session_slot(sessions, id, request.slot);
  if (!set)
    return {slot_set(request.request_id,
                     "could not set the layout slot of session " + id.to_string() + ": " + set.error().to_string())};
  return {slot_set(request.request_id, std::nullopt)};
}

}  // namespace wendro::daemon::session_control
