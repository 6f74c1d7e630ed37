#include "daemon/session/session_manager.hpp"

// The session event loop: each reported process end becomes its consequences (handles released,
// conversation id stored, completion published, terminal sessions marked for deferred clean-up
// and their row deleted). A task on the manager's loop takes the ends in order and handles each
// on the blocking pool, so a slow store or a slow back end's close never holds a loop thread.

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/output/persist.hpp"
#include "daemon/session/events.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

namespace {

const Log& session_log() {
  static const Log log("wendro_daemon::session");
  return log;
}

}  // namespace

void SessionManager::handle_session_event(const session::SessionEvent& end) {
  using namespace session;
  const auto& log = session_log();
  // One process end and its consequences; an exception ends only this event, never the loop
  // (and with it the daemon).
  auto handle = [&](const SessionEvent* event) {
    auto s = find_session(event->session_id);
    if (!s) return;
    const auto id_text = event->session_id.to_string();
    struct Taken {
      bool superseded = false;
      std::uint64_t current = 0;
      std::shared_ptr<AgentBackend> backend;
      std::optional<pty_holder::SessionTerminal> terminal;
      std::optional<std::string> conversation;
      SessionInfo info;
    };
    auto taken = s->with_state([&](SessionState& st) {
      Taken t;
      if (event->generation && *event->generation != st.generation) {
        t.superseded = true;
        t.current = st.generation;
        return t;
      }
      if (st.info.mode != SessionMode::Pty) st.info.last_active = Timestamp::now();
      t.backend = std::exchange(st.backend, nullptr);
      t.terminal = std::exchange(st.terminal, std::nullopt);
      st.local_input.reset();
      if (st.conversation) {
        std::lock_guard lock(st.conversation->mutex);
        t.conversation = st.conversation->id;
      }
      t.info = st.info;
      return t;
    });
    if (taken.superseded) {
      log.debug("ignoring completion from a superseded SDK process",
                {kv("session_id", id_text), kv("generation", *event->generation), kv("current", taken.current)});
      return;
    }
    // The handles end here: a held terminal's link closes, a back end's worker stops.
    if (taken.backend) taken.backend->close();
    taken.terminal.reset();
    const auto& store = db();
    if (store && taken.conversation) {
      if (auto saved = db::set_session_resume_id(*store, id_text, *taken.conversation); !saved)
        log.warn("failed to persist agent conversation id", {kv("session_id", id_text), kv("error", saved.error().to_string())});
    }
    const auto code_text = event->exit_code ? std::to_string(*event->exit_code) : std::string("none");
    log.info("process completed", {kv("session_id", id_text), kv("exit_code", code_text), kv("mode", mode_text(taken.info.mode)),
                                   kv("name", taken.info.name.value_or("")), kv("dir", taken.info.working_dir)});
    completion_tx_.send({.session_id = event->session_id, .exit_code = event->exit_code});

    const auto& output = s->output();
    if (taken.info.mode == SessionMode::Pty) {
      log.info("PTY session exited - marking for deferred cleanup", {kv("session_id", id_text), kv("exit_code", code_text)});
      const auto& tags = taken.info.tags;
      if (std::find(tags.begin(), tags.end(), "agent-login") != tags.end())
        publish_output_chunk(output, status_marker(ServerMessage::make(server_message::AgentLoginCompleted{
                                         .session_id = event->session_id,
                                         .success = event->exit_code == 0,
                                         .exit_code = event->exit_code})));
      publish_output_chunk(output, session_killed_marker(event->session_id));
      auto worker = s->with_state([](SessionState& st) {
        st.exited_at = wendro::Clock::real().now_steady();
        return std::exchange(st.persist_worker, nullptr);
      });
      if (worker) worker->abort();
      delete_session_row(store, event->session_id, "failed to delete exited session from db: ");
      if (auto pushed = removal_tx_->try_push(event->session_id); pushed != QueuePush::accepted)
        log.warn("removal channel full; ghost session may persist until next snapshot",
                 {kv("session_id", id_text), kv("error", pushed == QueuePush::full ? "full" : "closed")});
    } else {
      if (taken.info.provider == AgentProvider::Codex || taken.info.provider == AgentProvider::OpenCode)
        publish_output_chunk(output, result_line(event->exit_code));
      publish_output_chunk(output, status_marker(ServerMessage::make(server_message::SessionCompleted{
                                       .session_id = event->session_id, .exit_code = event->exit_code})));
    }
  };
  try {
    handle(&end);
  } catch (const std::exception& e) {
    log.error("session event loop: handling a process end failed",
              {kv("session_id", end.session_id.to_string()), kv("error", e.what())});
  }
}

boost::asio::awaitable<void> SessionManager::run_event_loop(std::shared_ptr<TaskGate> gate,
                                                            std::shared_ptr<server::AsyncQueue<session::SessionEvent>> queue,
                                                            boost::asio::thread_pool* blocking) {
  while (auto event = co_await queue->pop()) {
    bool running = true;
    auto handle = [&gate, &event, &running] {
      std::lock_guard lock(gate->mutex);
      if (gate->owner)
        gate->owner->handle_session_event(*event);
      else
        running = false;
      return true;
    };
    co_await run_blocking(*blocking, handle);
    if (!running) co_return;
  }
}

}  // namespace wendro::daemon
