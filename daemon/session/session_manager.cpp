#include "daemon/session/session_manager.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/events.hpp"
#include "util/platform/process/workload_containment.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon {

std::string session_node_name(const std::optional<std::string>& cluster_node_id) {
  return cluster_node_id && !cluster_node_id->empty() ? *cluster_node_id : "standalone";
}

SessionManager::SessionManager(std::shared_ptr<SessionCredentialIssuer> issuer, Broadcast<json::Value> events)
    : SessionManager(std::move(issuer), std::move(events), session::SessionSettings{}) {}

SessionManager::SessionManager(std::shared_ptr<SessionCredentialIssuer> issuer, Broadcast<json::Value> events,
                               session::SessionSettings settings)
    : issuer_(std::move(issuer)),
      events_(std::move(events)),
      settings_(std::move(settings)),
      generation_counter_(session::unix_time_ms()),
      completion_tx_("session_completed", session::kManagerChannelCapacity),
      claim_tx_("session_claims", session::kManagerChannelCapacity),
      update_tx_("session_updates", session::kManagerChannelCapacity),
      terminal_events_(std::make_unique<session::TerminalEventChannels>()),
      event_tx_(std::make_shared<server::AsyncQueue<session::SessionEvent>>()),
      removal_tx_(std::make_shared<server::AsyncQueue<Uuid>>(session::kRemovalQueueCapacity)),
      side_tables_(std::make_unique<session::SessionSideTables>()),
      neighbours_(std::make_unique<session::SessionNeighbours>()),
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

}  // namespace wendro::daemon
