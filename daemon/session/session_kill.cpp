#include "daemon/session/session_kill.hpp"

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"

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
  if (auto removed = sessions.remove_session(id)) {
    std::shared_ptr<OutputPersistWorker> worker;
    auto [terminal, name] = removed->with_state([&](SessionState& s) {
      worker = std::move(s.persist_worker);
      return std::pair{s.terminal, s.info.name};
    });
    // A child that already ended or a link that already closed is not an error here.
    if (terminal) (void)pty_holder::terminate_terminal_child(*terminal);
    crud_log().info("session killed", {kv("session_id", id_text), kv("name", name.value_or(""))});
    if (worker) worker->abort();
  }
  if (db)
    asio::post(blocking, [db, id_text] {
      if (auto deleted = db::delete_session(*db, id_text); !deleted)
        crud_log().warn("failed to delete session from db",
                        {kv("session_id", id_text), kv("error", deleted.error().to_string())});
    });
  co_return;
}

}  // namespace wendro::daemon::session
