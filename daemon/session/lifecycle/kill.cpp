#include "daemon/session/lifecycle/kill.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/output/persist.hpp"
#include "daemon/session/side_tables.hpp"
#include "util/platform/process/kill.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

}  // namespace

asio::awaitable<void> kill_local_session(SessionManager& sessions, Uuid id, asio::thread_pool& blocking,
                                         db::DatabaseHandle db) {
  const auto id_text = id.to_string();
  auto removed = sessions.remove_session(id);
  sessions.unmark_live_owned(id);
  sessions.side_tables().forget(id);
  if (removed) {
    struct Ends {
      std::shared_ptr<OutputPersistWorker> worker;
      std::shared_ptr<AgentBackend> backend;
      std::optional<pty_holder::SessionTerminal> terminal;
      std::optional<std::uint32_t> adopted_pid;
      std::optional<std::int64_t> adopted_started;
      std::optional<std::string> name;
    };
    auto ends = removed->with_state([&](SessionState& s) {
      return Ends{.worker = std::move(s.persist_worker),
                  .backend = s.backend,
                  .terminal = s.terminal,
                  .adopted_pid = s.info.adopted_pid,
                  .adopted_started = s.adopted_started,
                  .name = s.info.name};
    });
    if (ends.backend) ends.backend->close();
    // A child that already ended or a link that already closed is not an error here.
    if (ends.terminal) (void)pty_holder::terminate_terminal_child(*ends.terminal);
    // An adopted process is ended only while its start time still matches the recorded one: the
    // pid alone may by now name somebody else's process.
    const auto adopted = ends.adopted_pid ? platform::pid_from_number(*ends.adopted_pid) : std::nullopt;
    if (ends.adopted_pid && (!adopted || !platform::kill_process_if_same(*adopted, ends.adopted_started)))
      crud_log().debug("adopted process not killed: it ended or its pid now names another process",
                       {kv("session_id", id_text), kv("pid", *ends.adopted_pid)});
    crud_log().info("session killed", {kv("session_id", id_text), kv("name", ends.name.value_or(""))});
    if (ends.worker) ends.worker->abort();
  }
  // The row is gone before the kill is answered: a listing right after it no longer shows it.
  if (db) {
    auto remove_row = [&db, &id_text] { return db::delete_session(*db, id_text); };
    auto deleted = co_await run_blocking(blocking, remove_row);
    if (!deleted)
      crud_log().warn("failed to delete session from db", {kv("session_id", id_text), kv("error", deleted.error().to_string())});
  }
  sessions.announce_session_removed(id);
  if (removed) sessions.completions().send({.session_id = id, .exit_code = kKilledExitCode});
  co_return;
}

void retract_session(SessionManager& sessions, const Uuid& id) {
  auto cluster = sessions.cluster();
  if (!cluster) return;
  SessionMutation removal{.kind = SessionMutation::Kind::Removed, .session = {}, .session_id = id};
  removal.session.generation = sessions.next_generation();
  cluster->gossip(std::move(removal));
}

}  // namespace wendro::daemon::session
