// The steps every new terminal session shares: the output stream and its persistence, the
// spawn of the terminal child (in a holder or directly) beside the project root's lookup, the
// stored rows, the watchers, the entry in the map and the announcement.
#include "daemon/session/neighbours.hpp"
#include "daemon/session/lifecycle/create.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "daemon/session/output/persist.hpp"
#include "daemon/session/events.hpp"
#include "daemon/session/record.hpp"
#include "daemon/session/lifecycle/spawn.hpp"
#include "daemon/session/terminal/run_as_diagnostics.hpp"
#include "daemon/session/terminal/events.hpp"
#include "util/run_blocking.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

// What storing a new session's rows came to: which row failed, if one did, and a resume id
// that could not be kept (the session stands without it).
struct StoredSession {
  enum class Failure { none, session, holder };
  Failure failed = Failure::none;
  Error error{""};
  std::optional<Error> resume_error;
};

// What of the plan goes into the rows beside the session's own.
struct RowExtras {
  std::vector<std::string> extra_args;
  std::optional<std::string> resume_id;
};

// Blocking: the session's row, its holder's row (a failed holder row takes the session row back
// out) and its resume id.
StoredSession store_new_session(db::Database& db, const db::SessionRow& row, const RowExtras& plan,
                                const std::optional<db::PtyHolderRecord>& holder) {
  StoredSession out;
  if (auto saved = db::save_session(db, row, plan.extra_args); !saved) {
    out.failed = StoredSession::Failure::session;
    out.error = std::move(saved.error());
    return out;
  }
  if (holder) {
    if (auto saved = db::save_pty_holder(db, *holder); !saved) {
      out.failed = StoredSession::Failure::holder;
      out.error = std::move(saved.error());
      (void)db::delete_session(db, row.id);
      return out;
    }
  }
  if (plan.resume_id)
    if (auto saved = db::set_session_resume_id(db, row.id, *plan.resume_id); !saved) out.resume_error = std::move(saved.error());
  return out;
}

// The holder's row as the session stores it.
db::PtyHolderRecord stored_holder_row(pty_holder::HolderRecord record, const SessionInfo& info, const NewSessionPlan& plan) {
  record.run_as_user = info.run_as_user;
  record.command = plan.recorded_command;
  return holder_row(record);
}

// A held session's rows, written on the pool while its holder spawns the child: the answer
// then waits for the slower of the two, not for their sum.
class EarlyRows {
 public:
  EarlyRows(const asio::any_io_executor& loop, asio::thread_pool& blocking, db::DatabaseHandle db, db::SessionRow row,
            RowExtras extras, db::PtyHolderRecord holder)
      : done_(std::make_shared<Done>(loop, 1)) {
    asio::post(blocking, [done = done_, db = std::move(db), row = std::move(row), extras = std::move(extras),
                          holder = std::optional(std::move(holder))] {
      (void)done->try_send(boost::system::error_code{}, store_new_session(*db, row, extras, holder));
    });
  }

  asio::awaitable<StoredSession> result() {
    auto [ec, stored] = co_await done_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      StoredSession lost;
      lost.failed = StoredSession::Failure::session;
      lost.error = Error(ec.message());
      co_return lost;
    }
    co_return std::move(stored);
  }

 private:
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, StoredSession)>;
  std::shared_ptr<Done> done_;
};

// Waited for when the launch failed after its rows went to the pool, so that no rows outlive
// a session that could not start.
asio::awaitable<void> take_back_early_rows(std::optional<EarlyRows>& early, asio::thread_pool& blocking,
                                           const db::DatabaseHandle& db, const std::string& id) {
  if (!early) co_return;
  auto stored = co_await early->result();
  if (stored.failed != StoredSession::Failure::none) co_return;
  auto removed = co_await run_blocking(blocking, [&] { return db::delete_session(*db, id); });
  if (!removed)
    crud_log().warn("failed to remove the rows of a session that did not start",
                    {kv("session_id", id), kv("error", removed.error().to_string())});
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Session>>> start_new_session(SessionManager& sessions, NewSessionPlan plan,
                                                                    asio::thread_pool& blocking, db::DatabaseHandle db) {
  const auto& log = crud_log();
  // Taken once: the session's tasks run on strands over it.
  const auto loop = co_await asio::this_coro::executor;
  const auto id = plan.state.info.id;
  const auto id_text = id.to_string();
  const auto mode = plan.state.info.mode;
  auto session = std::make_shared<Session>(std::move(plan.state));
  const auto& output = session->output();

  auto pending = std::make_shared<db::SharedPendingOutput>();
  pending->buffer.coalesce = mode == SessionMode::Pty;
  if (pending->buffer.coalesce) pending->buffer.stored_limit = sessions.settings().terminal_output_max_bytes;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(output.ring->mutex);
    attach_output_persistence(output.ring->ring, OutputPersistence{.pending = pending, .wake = wake, .session_id = id_text});
  }
  // Taken before the first chunk, so the detector sees the whole stream.
  auto detector_output = std::make_shared<Broadcast<OutputChunk>::Receiver>(output.output.subscribe());

  ProjectRootLookup project_root(loop, blocking, session->info().working_dir);
  const RowExtras extras{.extra_args = plan.extra_args, .resume_id = plan.resume_id};
  std::optional<EarlyRows> early;
  // Once the holder runs its record is known: when the project root is too, the rows go to
  // the pool at once. A launch that fails after that takes them back out.
  auto holder_started = [&](const pty_holder::HolderRecord& record) {
    if (!db) return;
    auto root = project_root.take_if_done();
    if (!root) return;
    auto info = session->with_state([&](SessionState& s) {
      s.info.project_root = std::move(*root);
      return s.info;
    });
    early.emplace(loop, blocking, db, session_row_from_info(info), extras, stored_holder_row(record, info, plan));
  };
  std::optional<SpawnedTerminal> spawned;
  auto spawn_began = wendro::Clock::real().now_steady();  // its first output is timed from here
  if (plan.spawn) {
    // The size comes first: the reader starts inside the spawn and may publish at once.
    publish_output_chunk(output, resize_marker(plan.spawn->cols, plan.spawn->rows));
    if (plan.bootstrap) publish_output_chunk(output, *plan.bootstrap);
    const auto command = pty_holder::command_text(plan.spawn->program, plan.spawn->args);
    auto raced = co_await spawn_terminal_in_time(plan, id, output, blocking, holder_started);
    if (!raced) {
      log.error("PTY spawn timed out after 60s - system overloaded",
                {kv("command", command), kv("working_dir", plan.spawn->working_dir)});
      co_await take_back_early_rows(early, blocking, db, id_text);
      co_return fail(std::string(kSpawnTimedOut));
    }
    auto& result = *raced;
    if (!result) {
      log.error("failed to spawn PTY process", {kv("command", command), kv("working_dir", plan.spawn->working_dir),
                                                kv("error", result.error().to_string())});
      co_await take_back_early_rows(early, blocking, db, id_text);
      co_return std::unexpected(std::move(result.error()));
    }
    spawned = std::move(*result);
  } else if (plan.bootstrap) {
    publish_output_chunk(output, *plan.bootstrap);
  }

  SessionInfo info;
  if (early) {
    info = session->info();  // the root is in it already
  } else {
    auto root = co_await project_root.result();
    info = session->with_state([&](SessionState& s) {
      s.info.project_root = std::move(root);
      return s.info;
    });
  }

  std::shared_ptr<OutputPersistWorker> worker;
  if (db) {
    // A session the store does not hold would be lost at the next restart while its program
    // ran on, out of reach: creation fails instead, and ends what it started. The rows are
    // written in one trip to the pool: each trip is a hand-over to another thread and back,
    // and the answer waits for them.
    StoredSession stored;
    if (early) {
      stored = co_await early->result();
    } else {
      auto row = session_row_from_info(info);
      std::optional<db::PtyHolderRecord> holder;
      if (spawned && spawned->record) holder = stored_holder_row(*spawned->record, info, plan);
      stored = co_await run_blocking(blocking, [&] { return store_new_session(*db, row, extras, holder); });
    }
    if (stored.failed != StoredSession::Failure::none) {
      const bool session_row = stored.failed == StoredSession::Failure::session;
      log.error(session_row ? "failed to save the new session; ending it"
                            : "failed to record the terminal holder; ending the new session",
                {kv("session_id", id_text), kv("error", stored.error.to_string())});
      if (spawned) co_await end_spawned_terminal(*spawned, blocking);
      co_return std::unexpected(
          Error(stored.error).context(session_row ? "failed to save the session" : "failed to record the terminal holder"));
    }
    if (stored.resume_error)
      log.warn("failed to persist resume id", {kv("session_id", id_text), kv("error", stored.resume_error->to_string())});
    worker = std::make_shared<OutputPersistWorker>(id_text, pending, wake, db, loop, blocking);
  }

  auto& neighbours = sessions.neighbours();
  if (plan.login && neighbours.login_prompt_watcher)
    neighbours.login_prompt_watcher(sessions, id, std::make_shared<Broadcast<OutputChunk>::Receiver>(output.output.subscribe()),
                                    *plan.login);
  if (mode == SessionMode::Sdk && neighbours.agent_auth_watcher)
    neighbours.agent_auth_watcher(sessions, id, info.working_dir, info.provider, info.run_as_user,
                                  std::make_shared<Broadcast<OutputChunk>::Receiver>(output.output.subscribe()));

  if (spawned && info.run_as_user) {
    note_run_as_pty_spawned(loop, blocking, id, *info.run_as_user, plan.spawn->program, spawned->child_pid, plan.held,
                            output.ring, spawn_began);
  }

  ExitWait exit;
  session->with_state([&](SessionState& s) {
    if (spawned) {
      s.terminal = spawned->terminal;
      s.local_input = spawned->local_input;
      s.child_pid = spawned->child_pid;
      exit = std::move(spawned->exit);
    }
    if (plan.resume_id) s.conversation->id = plan.resume_id;
    s.persist_worker = std::move(worker);
  });
  const auto snapshot = SessionSnapshot{.info = info};
  sessions.insert_session(session);
  if (plan.spec) register_spawn_spec(sessions, id, std::move(*plan.spec));
  if (exit) start_exit_watcher(sessions, loop, id, std::move(exit), 0, info.run_as_user.has_value());
  sessions.start_idle_detector({.patterns = sessions.agent_title_patterns(),
                                .output = std::move(detector_output),
                                .session_id = id,
                                .session = session,
                                .working_dir = info.working_dir,
                                .channels = sessions.terminal_events(),
                                .executor = loop});
  sessions.mark_live_owned(id);
  log.info("session created", {kv("session_id", id_text), kv("dir", info.working_dir), kv("name", info.name.value_or("")),
                               kv("mode", mode_text(mode))});
  sessions.broadcast_session_update({.kind = SessionMutation::Kind::Created, .session = snapshot, .session_id = id});
  co_return session;
}

}  // namespace wendro::daemon::session
