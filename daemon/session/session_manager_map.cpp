#include "daemon/session/session_manager.hpp"

// The manager's session map and what reads and changes it in place, its settings and its side
// tables. Construction, the loop's tasks and the cluster announcements: session_manager.cpp.

#include <mutex>

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/events.hpp"

namespace wendro::daemon {

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

}  // namespace

// ---- The map.

std::vector<std::string> SessionManager::list_sessions() const {
  std::shared_lock lock(sessions_mutex_);
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, _] : sessions_) ids.push_back(id.to_string());
  return ids;
}

SessionManager::SessionHandle SessionManager::insert_session(SessionHandle session) {
  std::unique_lock lock(sessions_mutex_);
  auto& slot = sessions_[session->id()];
  std::swap(slot, session);
  return session;
}

SessionManager::SessionHandle SessionManager::find_session(const Uuid& id) const {
  std::shared_lock lock(sessions_mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

Result<SessionManager::SessionHandle> SessionManager::get_session(const Uuid& id) const {
  std::size_t total = 0;
  {
    std::shared_lock lock(sessions_mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) return it->second;
    total = sessions_.size();
  }
  crud_log().debug("session not found in local map", {kv("requested_id", id.to_string()), kv("total", total)});
  return failf("session {} not found", id.to_string());
}

SessionManager::SessionHandle SessionManager::remove_session(const Uuid& id) {
  SessionHandle removed;
  {
    std::unique_lock lock(sessions_mutex_);
    auto node = sessions_.extract(id);
    if (node) removed = std::move(node.mapped());
  }
  // The session's output readers (its idle watch among them) sleep until output comes: woken
  // now, they see the session leave instead of at their next backstop.
  if (removed) {
    const auto& ring = removed->output().ring;
    std::lock_guard lock(ring->mutex);
    for (const auto& reader : ring->ring.readers)
      if (auto wake = reader.wake.lock()) wake->notify();
  }
  return removed;
}

std::size_t SessionManager::session_count() const {
  std::shared_lock lock(sessions_mutex_);
  return sessions_.size();
}

std::vector<std::pair<Uuid, SessionManager::SessionHandle>> SessionManager::snapshot_sessions() const {
  std::shared_lock lock(sessions_mutex_);
  return {sessions_.begin(), sessions_.end()};
}

// ---- Listing and liveness.

namespace {

bool live_by_handles(const session::SessionState& s) {
  return s.terminal || s.backend || (s.local && s.info.mode == SessionMode::Sdk && !s.exited_at);
}

}  // namespace

std::vector<SessionInfo> SessionManager::list_session_infos() const {
  auto all = snapshot_sessions();
  std::vector<SessionInfo> infos;
  infos.reserve(all.size());
  for (const auto& [_, s] : all)
    s->with_state([&](const session::SessionState& st) {
      if (!st.exited_at) infos.push_back(st.info);
    });
  return infos;
}

bool SessionManager::session_is_live(const Uuid& id) const {
  auto s = find_session(id);
  return s && s->with_state([](const session::SessionState& st) { return live_by_handles(st); });
}

std::vector<std::string> SessionManager::live_session_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, s] : snapshot_sessions())
    if (s->with_state([](const session::SessionState& st) { return !st.exited_at && live_by_handles(st); }))
      ids.push_back(id.to_string());
  return ids;
}

// ---- Light changes.

Result<SessionInfo> SessionManager::apply_session_tags(const Uuid& id, std::vector<std::string> tags) {
  auto s = get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  auto info = (*s)->with_state([&](session::SessionState& st) {
    st.info.tags = std::move(tags);
    st.info.last_active = Timestamp::now();
    return st.info;
  });
  if (const auto& store = db()) {
    if (auto saved = db::set_session_tags(*store, id.to_string(), info.tags); !saved)
      crud_log().warn("failed to persist session tags",
                      {kv("session_id", id.to_string()), kv("error", saved.error().to_string())});
  }
  broadcast_session_update({.kind = session::SessionMutation::Kind::Updated, .session = {.info = info}, .session_id = id});
  return info;
}

std::vector<Uuid> SessionManager::release_claims(const std::string& connection_id) {
  std::vector<Uuid> released;
  const auto cluster_node = cluster();
  for (const auto& [id, s] : snapshot_sessions()) {
    auto info = s->with_state([&](session::SessionState& st) -> std::optional<SessionInfo> {
      if (!st.claim_connection || *st.claim_connection != connection_id) return std::nullopt;
      st.claim_client.reset();
      st.claim_connection.reset();
      st.info.claimed_by.reset();
      st.info.claim_id.reset();
      st.info.claim_holder.reset();
      claim_tx_.send({.session_id = id});
      return st.info;
    });
    if (!info) continue;
    if (cluster_node)
      broadcast_session_update({.kind = session::SessionMutation::Kind::Updated, .session = {.info = *info}, .session_id = id});
    released.push_back(id);
  }
  return released;
}

Result<void> SessionManager::detach_client(const Uuid& id) {
  auto s = get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  (*s)->with_state([](session::SessionState& st) {
    if (st.info.attached_clients > 0) --st.info.attached_clients;
  });
  return {};
}

Result<void> SessionManager::send_pty_input(const Uuid& id, std::string bytes) const {
  auto session = find_session(id);
  if (!session) return failf("session {} not found", id.to_string());
  note_user_input(id, bytes);
  return session::send_terminal_input(*session, std::move(bytes));
}

// ---- Settings.

std::optional<std::string> SessionManager::default_pty_shell() const {
  std::shared_lock lock(settings_mutex_);
  return default_pty_shell_;
}

void SessionManager::set_default_pty_shell(std::optional<std::string> shell) {
  std::unique_lock lock(settings_mutex_);
  default_pty_shell_ = std::move(shell);
}

std::vector<config::NodeCommand> SessionManager::commands() const {
  std::shared_lock lock(settings_mutex_);
  return commands_;
}

void SessionManager::set_commands(std::vector<config::NodeCommand> commands) {
  std::unique_lock lock(settings_mutex_);
  commands_ = std::move(commands);
}

std::optional<std::string> SessionManager::openrouter_api_key() const {
  std::shared_lock lock(settings_mutex_);
  return openrouter_api_key_;
}

void SessionManager::set_openrouter_api_key(std::optional<std::string> key) {
  std::unique_lock lock(settings_mutex_);
  openrouter_api_key_ = std::move(key);
}

// ---- Side tables and neighbours.

void SessionManager::note_user_input(const Uuid& id, std::string_view bytes) const {
  // Cursor keys, other escape sequences and the terminal's answer-back are not typing.
  if (bytes.empty() || bytes.front() == '\x1b') return;
  std::lock_guard lock(side_tables_->user_input_mutex);
  side_tables_->user_input.pending.erase(id);
}

void SessionManager::start_idle_detector(session::IdleDetectorStart start) const {
  if (neighbours_->idle_detector) neighbours_->idle_detector(std::move(start));
}

void SessionManager::set_team_instructions(std::string team_id, TeamInstructions instructions) {
  std::unique_lock lock(teams_mutex_);
  team_instructions_.insert_or_assign(std::move(team_id), std::move(instructions));
}

std::optional<TeamInstructions> SessionManager::team_instructions(const std::string& team_id) const {
  std::shared_lock lock(teams_mutex_);
  auto it = team_instructions_.find(team_id);
  if (it == team_instructions_.end()) return std::nullopt;
  return it->second;
}

std::size_t SessionManager::team_instruction_count() const {
  std::shared_lock lock(teams_mutex_);
  return team_instructions_.size();
}

}  // namespace wendro::daemon
