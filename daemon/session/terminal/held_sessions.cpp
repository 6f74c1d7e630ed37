#include "daemon/session/terminal/held_sessions.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/session/output/pacing.hpp"
#include "daemon/session/output/persist.hpp"
#include "daemon/session/terminal/pty_spawn.hpp"
#include "daemon/session/record.hpp"
#include "daemon/session/terminal/events.hpp"
#include "util/within.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& held_log() {
  static const Log log("wendro_daemon::session::held");
  return log;
}

// What a re-attached session keeps of its stored record, and what starts afresh.
SessionInfo rebuilt_info(SessionInfo info, const db::PtyHolderRecord& row, std::uint16_t cols, std::uint16_t rows) {
  info.run_as_user = row.run_as_user;
  info.command = row.command;
  info.pty_cols = cols;
  info.pty_rows = rows;
  info.attached_clients = 0;
  info.claimed_by.reset();
  info.claim_id.reset();
  info.claim_holder.reset();
  info.agent_working = info.agent_done = info.agent_running = info.awaiting_input = false;
  info.attention_reason.reset();
  info.attention_prompt.reset();
  info.subagents.clear();
  info.progress.reset();
  return info;
}

std::string child_state_text(const holder::HeldChildState& state) {
  if (std::holds_alternative<holder::HeldChildState::Idle>(state.v)) return "idle";
  if (std::holds_alternative<holder::HeldChildState::Running>(state.v)) return "running";
  auto code = std::get<holder::HeldChildState::Exited>(state.v).code;
  return code ? "exited " + std::to_string(*code) : "exited";
}

}  // namespace

asio::awaitable<std::optional<std::string>> reattach_held_terminal(SessionManager& sessions, db::PtyHolderRecord row,
                                                                   std::optional<db::SessionRow> stored,
                                                                   asio::thread_pool& blocking, db::DatabaseHandle db) {
  const auto& log = held_log();
  // Taken once: the session's tasks run on strands over it.
  const auto loop = co_await asio::this_coro::executor;
  auto record = holder_record(row);
  if (!record) {
    log.warn("terminal session did not survive the restart",
             {kv("session_id", row.session_id), kv("reason", record.error().to_string())});
    co_return std::nullopt;
  }
  std::optional<SessionInfo> info;
  if (stored) {
    auto read = session_info_from_row(*stored);
    if (read) info = std::move(*read);
  }
  if (!info) {
    log.warn("ending terminal holder (session gone)", {kv("session_id", row.session_id)});
    co_await pty_holder::end_holder(*record, blocking);
    co_return std::nullopt;
  }

  // The output path exists before the attach, so the holder's replay lands in it. Sequence
  // numbers restart above anything the previous run can have handed out.
  const auto seq_base = unix_time_ms();
  SessionState state;
  state.info = *info;
  auto session = std::make_shared<Session>(std::move(state), seq_base);
  auto pending = std::make_shared<db::SharedPendingOutput>();
  pending->buffer.last_seq = seq_base;
  pending->buffer.held_offset = row.source_offset;
  pending->buffer.coalesce = true;
  pending->buffer.stored_limit = sessions.settings().terminal_output_max_bytes;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(session->output().ring->mutex);
    attach_output_persistence(session->output().ring->ring,
                              OutputPersistence{.pending = pending, .wake = wake, .session_id = row.session_id});
  }
  pty_holder::OutputSink sink = [output = session->output()](std::string text, std::uint64_t offset) {
    publish_output_chunk(output, std::move(text), offset);
  };
  // Taken before the attach, so the detector sees the holder's replay as well.
  auto detector_output = std::make_shared<Broadcast<OutputChunk>::Receiver>(session->output().output.subscribe());

  pty_holder::OutputRoom room = [ring = session->output().ring] { return async_wait_for_store_held(ring); };
  auto connecting = pty_holder::connect_holder(*record, std::move(sink), blocking, std::move(room));
  auto raced = co_await within(kReattachLimit, std::move(connecting));
  if (!raced) {
    log.warn("terminal holder did not answer in time; ending it", {kv("session_id", row.session_id)});
    co_await pty_holder::end_holder(*record, blocking);
    co_return std::nullopt;
  }
  if (auto* gone = std::get_if<pty_holder::Gone>(&*raced)) {
    log.warn("terminal session did not survive the restart",
             {kv("session_id", row.session_id), kv("reason", gone->reason)});
    co_return std::nullopt;
  }
  auto& attached = std::get<pty_holder::Attached>(*raced);
  std::shared_ptr<pty_holder::HolderLink> link = std::move(attached.link);
  const auto& hello = attached.hello;

  if (auto repaint = pty_holder::request_pty_repaint(pty_holder::SessionTerminal{link}); !repaint)
    log.debug("repaint after re-attach failed",
              {kv("session_id", row.session_id), kv("error", repaint.error().to_string())});

  std::shared_ptr<OutputPersistWorker> worker;
  if (db) worker = std::make_shared<OutputPersistWorker>(row.session_id, pending, wake, db, loop, blocking);
  session->with_state([&](SessionState& s) {
    s.info = rebuilt_info(std::move(s.info), row, hello.cols, hello.rows);
    s.terminal = pty_holder::SessionTerminal{link};
    s.child_pid = hello.child_pid;
    s.size = TerminalSize{hello.cols, hello.rows};
    s.persist_worker = std::move(worker);
  });
  auto exit = held_exit_wait(*link);
  sessions.insert_session(session);
  start_exit_watcher(sessions, loop, session->id(), std::move(exit), 0);
  sessions.start_idle_detector({.patterns = sessions.agent_title_patterns(),
                                .output = std::move(detector_output),
                                .session_id = session->id(),
                                .session = session,
                                .working_dir = session->info().working_dir,
                                .channels = sessions.terminal_events(),
                                .executor = loop});
  sessions.mark_live_owned(session->id());

  log.info("terminal session re-attached after restart",
           {kv("session_id", row.session_id), kv("holder_pid", hello.holder_pid),
            kv("child", child_state_text(hello.state)), kv("replay_from", row.source_offset),
            kv("ring_end", hello.ring_end)});
  co_return row.session_id;
}

}  // namespace wendro::daemon::session
