/*
 * Runs shell tasks as sessions of the session manager, behind the `ShellSessions` interface. The
 * id given in the run's spec becomes the session's id and is the key for killing it, reading its
 * output and asking whether it is held. Ends arrive separately, through the manager's completion
 * broadcast. Output comes from the session's ring, so it can be read only while the manager still
 * finds the session.
 */
#include "daemon/scheduler/runs/session_shells.hpp"

#include "daemon/session/output/stream.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/lifecycle/kill.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

std::string session_output_tail(const session::Session& session, std::size_t budget) {
  const auto& ring = session.output().ring;
  std::string text;
  {
    // Held for the whole copy so that the frames cannot change underneath; the final cut happens
    // after its release.
    std::lock_guard lock(ring->mutex);
    for (const auto& chunk : ring->ring.frames) {
      if (session::is_status_marker(chunk.data) || session::is_bootstrap_marker(chunk.data) ||
          session::is_resize_marker(chunk.data))
        continue;
      // With a budget of 100, 190 bytes are left alone and 210 are cut to the last 100, so the
      // front is not shifted at every chunk.
      text += chunk.data;
      // Keep the text near the budget as it grows; the final cut is on a character boundary.
      if (text.size() > 2 * budget) text.erase(0, text.size() - budget);
    }
  }
  if (text.size() <= budget) return text;
  return tail_output(text);
}

namespace {

class ManagerShells final : public ShellSessions {
 public:
  ManagerShells(std::shared_ptr<SessionManager> sessions, asio::thread_pool& blocking, db::DatabaseHandle db)
      : sessions_(std::move(sessions)), blocking_(blocking), db_(std::move(db)) {}

  Broadcast<session::SessionCompletion>::Receiver subscribe_ends() override { return sessions_->completions().subscribe(); }

  // Success means that the session was created, not that its command succeeded; how it ended comes
  // through `subscribe_ends`.
  asio::awaitable<Result<void>> start(const ShellRunSpec& spec) override {
    session::CreateSessionRequest request;
    request.name = spec.name;
    request.working_dir = spec.working_dir;
    request.command = spec.command.program;
    request.arguments = spec.command.arguments;
    request.run_as_user = spec.run_as_user;
    request.env = spec.env;
    request.hidden = true;
    request.session_id = spec.session_id;
    auto created = co_await session::create_session(*sessions_, std::move(request), blocking_);
    if (!created) co_return std::unexpected(std::move(created.error()));
    co_return Result<void>{};
  }

  asio::awaitable<void> kill(const Uuid& session_id) override {
    co_await session::kill_local_session(*sessions_, session_id, blocking_, db_);
  }

  std::optional<std::string> output_text(const Uuid& session_id, std::size_t budget) override {
    auto session = sessions_->find_session(session_id);
    // None means an unknown session, which differs from a known one with empty output.
    if (!session) return std::nullopt;
    return session_output_tail(*session, budget);
  }

  bool holds(const Uuid& session_id) override { return sessions_->find_session(session_id) != nullptr; }

 private:
  std::shared_ptr<SessionManager> sessions_;
  // Held by reference, so the pool must outlive this object, whereas the manager is kept alive by
  // shared ownership.
  asio::thread_pool& blocking_;
  db::DatabaseHandle db_;
};

}  // namespace

std::shared_ptr<ShellSessions> session_manager_shells(std::shared_ptr<SessionManager> sessions, asio::thread_pool& blocking,
                                                      db::DatabaseHandle db) {
  return std::make_shared<ManagerShells>(std::move(sessions), blocking, std::move(db));
}

}  // namespace wendro::daemon::scheduler
