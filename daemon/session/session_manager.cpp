#include "daemon/session/session_manager.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "util/platform/workload_containment.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon {

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

const Log& cluster_log() {
  static const Log log("wendro_daemon::session::cluster");
  return log;
}

}  // namespace

std::string session_node_name(const std::optional<std::string>& cluster_node_id) {
  return cluster_node_id && !cluster_node_id->empty() ? *cluster_node_id : "standalone";
}

SessionManager::SessionManager(std::shared_ptr<SessionCredentialIssuer> issuer, Broadcast<json::Value> events,
                               session::SessionSettings settings)
    : issuer_(std::move(issuer)),
      events_(std::move(events)),
      settings_(std::move(settings)),
      generation_counter_(session::unix_time_ms()),
      event_tx_(std::make_shared<server::AsyncQueue<session::SessionEvent>>()),
      removal_tx_(std::make_shared<server::AsyncQueue<Uuid>>(session::kRemovalQueueCapacity)),
      gate_(std::make_shared<TaskGate>()) {
  gate_->owner = this;
  // The key goes to the agent back ends that need it, never into every session's environment.
  if (auto key = settings_.base_env.extract("OPENROUTER_API_KEY"); key && !text::trim_unicode_space(key.mapped()).empty())
    openrouter_api_key_ = std::move(key.mapped());
  default_pty_shell_ = settings_.default_pty_shell;
  commands_ = settings_.commands;
  title_patterns_ = std::make_shared<const std::vector<config::AgentDetectionPattern>>(settings_.agent_title_patterns);
}

SessionManager::~SessionManager() {
  {
    // Waits for an end being handled; what is still queued is handled here, as the tasks would
    // have, and then the tasks find no manager.
    std::lock_guard lock(gate_->mutex);
    while (auto event = event_tx_->try_pop()) handle_session_event(*event);
    while (auto id = removal_tx_->try_pop()) forward_removal(*id);
    gate_->owner = nullptr;
  }
  event_tx_->close_and_clear();
  removal_tx_->close_and_clear();
  std::unique_ptr<OwnRuntime> own;
  {
    std::lock_guard lock(runtime_mutex_);
    own = std::move(own_runtime_);
  }
  own.reset();  // outside the lock: the dropped exit watches kill and reap their programs
}

// ---- Runtime.

// A manager's own loop, for a manager start-up did not name the daemon's for.
struct SessionManager::OwnRuntime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  boost::asio::thread_pool blocking{2};
  std::thread runner{[this] { io.run(); }};
  // The pool's steps end before the loop's tasks are dropped: their frames are what the steps
  // work on.
  ~OwnRuntime() {
    io.stop();
    runner.join();
    blocking.join();
  }
};

void SessionManager::start_tasks_locked() const {
  if (tasks_started_) return;
  if (!runtime_.loop) {
    own_runtime_ = std::make_unique<OwnRuntime>();
    runtime_ = {.loop = own_runtime_->io.get_executor(), .blocking = &own_runtime_->blocking};
  }
  tasks_started_ = true;
  spawn_logged(runtime_.loop, "session events", run_event_loop(gate_, event_tx_, runtime_.blocking));
  spawn_logged(runtime_.loop, "session removals", run_removal_forwarder(gate_, removal_tx_));
}

void SessionManager::set_runtime(boost::asio::any_io_executor loop, boost::asio::thread_pool& blocking) const {
  std::lock_guard lock(runtime_mutex_);
  runtime_ = {.loop = std::move(loop), .blocking = &blocking};
  containment_ = platform::use_containment_runtime(runtime_.loop, blocking);
  start_tasks_locked();
}

session::ProgramRuntime SessionManager::runtime() const {
  std::lock_guard lock(runtime_mutex_);
  start_tasks_locked();
  return runtime_;
}

const std::shared_ptr<server::AsyncQueue<session::SessionEvent>>& SessionManager::event_queue() const {
  std::lock_guard lock(runtime_mutex_);
  start_tasks_locked();
  return event_tx_;
}

void SessionManager::post_session_event(session::SessionEvent event) const {
  (void)event_queue()->try_push(std::move(event));
}

server::AsyncQueue<Uuid>& SessionManager::removal_queue() const {
  std::lock_guard lock(runtime_mutex_);
  start_tasks_locked();
  return *removal_tx_;
}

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

// ---- Ownership and announcements.

void SessionManager::mark_live_owned(const Uuid& id) {
  std::unique_lock lock(live_owned_mutex_);
  live_owned_.insert(id);
}

void SessionManager::unmark_live_owned(const Uuid& id) {
  std::unique_lock lock(live_owned_mutex_);
  live_owned_.erase(id);
}

bool SessionManager::is_live_owned(const Uuid& id) const {
  std::shared_lock lock(live_owned_mutex_);
  return live_owned_.contains(id);
}

bool SessionManager::is_owned_here(const Uuid& id) const {
  auto node = cluster();
  if (!node) return true;
  auto known = node->session_record(id);
  return known && known->owner && *known->owner == node->local_node_id();
}

void SessionManager::set_cluster(std::shared_ptr<session::SessionCluster> cluster) {
  std::unique_lock lock(cluster_mutex_);
  cluster_ = std::move(cluster);
}

std::shared_ptr<session::SessionCluster> SessionManager::cluster() const {
  std::shared_lock lock(cluster_mutex_);
  return cluster_;
}

void SessionManager::broadcast_session_update(session::SessionMutation mutation) {
  auto node = cluster();
  if (!node) return;
  const auto local = node->local_node_id();
  using Kind = session::SessionMutation::Kind;
  switch (mutation.kind) {
    case Kind::Created:
      if (!mutation.session.node_id) mutation.session.node_id = local;
      mutation.session.generation = next_generation();
      break;
    case Kind::Updated:
      // Only the node that runs a session advances its generation; an update made elsewhere
      // carries the owner's current stamp, so it can neither take the session nor overtake it.
      if (session_is_live(mutation.session.info.id)) {
        if (!mutation.session.node_id) mutation.session.node_id = local;
        mutation.session.generation = next_generation();
      } else if (auto known = node->session_record(mutation.session.info.id)) {
        mutation.session.node_id = known->owner;
        mutation.session.generation = known->generation;
      }
      break;
    case Kind::Removed:
      break;
  }
  node->gossip(std::move(mutation));
}

void SessionManager::announce_session_updated(const session::Session& s) {
  auto snapshot = s.with_state([](const session::SessionState& st) {
    return SessionSnapshot{.info = st.info, .output_history = session::tail_lines(st.output_history)};
  });
  broadcast_session_update({.kind = session::SessionMutation::Kind::Updated, .session = std::move(snapshot), .session_id = s.id()});
}

void SessionManager::announce_session_removed(const Uuid& id) {
  broadcast_session_update({.kind = session::SessionMutation::Kind::Removed, .session_id = id});
}

void SessionManager::forward_removal(const Uuid& id) {
  if (auto node = cluster()) {
    cluster_log().debug("gossiping session removal", {kv("session_id", id.to_string())});
    node->gossip({.kind = session::SessionMutation::Kind::Removed, .session_id = id});
  }
}

boost::asio::awaitable<void> SessionManager::run_removal_forwarder(std::shared_ptr<TaskGate> gate,
                                                                   std::shared_ptr<server::AsyncQueue<Uuid>> queue) {
  while (auto id = co_await queue->pop()) {
    std::lock_guard lock(gate->mutex);
    if (!gate->owner) co_return;
    gate->owner->forward_removal(*id);
  }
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
  std::lock_guard lock(side_tables_.user_input_mutex);
  side_tables_.user_input.pending.erase(id);
}

void SessionManager::start_idle_detector(session::IdleDetectorStart start) const {
  if (neighbours_.idle_detector) neighbours_.idle_detector(std::move(start));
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
