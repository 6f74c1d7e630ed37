#include "daemon/session/held_create.hpp"

#include "daemon/core/logging.hpp"
#include "util/run_blocking.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/flows.hpp"
#include "daemon/session/persist.hpp"
#include "daemon/session/session_record.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& session_log() {
  static const Log log("wendro_daemon::session");
  return log;
}

}  // namespace

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) text += " " + a;
  return text;
}

asio::awaitable<Result<std::shared_ptr<Session>>> create_held_session(SessionManager& sessions,
                                                                      HeldSessionStart start,
                                                                      asio::thread_pool& blocking,
                                                                      db::DatabaseHandle db) {
  const auto& log = session_log();
  // Sessions run as the daemon's own account until the run-as helper exists.
  if (start.run_as_user) co_return fail(std::string(kRunAsRefused));

  const auto id = start.session_id.value_or(Uuid::v4());
  const auto id_text = id.to_string();
  const auto now = Timestamp::now();
  SessionState state;
  state.info.id = id;
  state.info.name = start.name;
  state.info.mode = SessionMode::Pty;
  state.info.working_dir = start.working_dir;
  state.info.created_at = now;
  state.info.last_active = now;
  state.info.command = command_text(start.program, start.args);
  state.info.pty_cols = start.cols;
  state.info.pty_rows = start.rows;
  state.size = TerminalSize{start.cols, start.rows};
  auto session = std::make_shared<Session>(std::move(state));

  auto pending = std::make_shared<db::SharedPendingOutput>();
  pending->buffer.coalesce = true;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(session->output().ring->mutex);
    attach_output_persistence(session->output().ring->ring,
                              OutputPersistence{.pending = pending, .wake = wake, .session_id = id_text});
  }
  // The size comes first: the holder's reader starts inside the launch and may publish at once.
  publish_output_chunk(session->output(), resize_marker(start.cols, start.rows));

  pty_holder::TerminalStart terminal{
      .session_id = id,
      .program = start.program,
      .args = start.args,
      .working_dir = start.working_dir,
      .env = start.env,
      .cols = start.cols,
      .rows = start.rows,
      .holders_dir = start.holders_dir,
      .output = [output = session->output()](std::string text,
                                             std::uint64_t offset) { publish_output_chunk(output, std::move(text), offset); },
      .holder_program = start.holder_program};
  auto launched = co_await pty_holder::launch_holder(std::move(terminal), blocking);
  if (!launched) co_return failf("failed to start the terminal: {}", launched.error().to_string());
  std::shared_ptr<pty_holder::HolderLink> link = std::move(launched->link);
  auto record = launched->record;
  record.command = command_text(start.program, start.args);

  std::shared_ptr<OutputPersistWorker> worker;
  if (db) {
    auto row = session_row_from_info(session->info());
    auto saved = co_await run_blocking(blocking, [&] {
      if (auto s = db::save_session(*db, row, {}); !s) return s;
      return db::save_pty_holder(*db, holder_row(record));
    });
    if (!saved)
      log.warn("failed to record the terminal holder; this session will not survive a restart",
               {kv("session_id", id_text), kv("error", saved.error().to_string())});
    worker = std::make_shared<OutputPersistWorker>(id_text, pending, wake, db);
  }
  session->with_state([&](SessionState& s) {
    s.terminal = pty_holder::SessionTerminal{link};
    s.persist_worker = std::move(worker);
  });
  sessions.insert_session(session);
  log.info("session created", {kv("session_id", id_text), kv("holder_pid", record.holder_pid)});
  co_return session;
}

}  // namespace wendro::daemon::session
