#include "daemon/session/terminal/held_create.hpp"

#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/side_tables.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  return pty_holder::command_text(program, args);
}

asio::awaitable<Result<std::shared_ptr<Session>>> create_held_session(SessionManager& sessions,
                                                                      HeldSessionStart start,
                                                                      asio::thread_pool& blocking,
                                                                      db::DatabaseHandle db) {
  // This path starts the program as given, with no run-as wrapping.
  if (start.run_as_user) co_return fail(std::string(kRunAsRefused));
  NewSessionPlan plan;
  auto& info = plan.state.info;
  info.id = start.session_id.value_or(Uuid::v4());
  info.name = start.name;
  info.mode = SessionMode::Pty;
  info.working_dir = start.working_dir;
  info.created_at = info.last_active = Timestamp::now();
  info.command = command_text(start.program, start.args);
  info.pty_cols = start.cols;
  info.pty_rows = start.rows;
  plan.state.size = TerminalSize{start.cols, start.rows};
  std::map<std::string, std::string> env;
  for (auto& [k, v] : start.env) env.insert_or_assign(k, v);
  plan.spawn = PtySpawnInput{.program = start.program, .args = start.args, .working_dir = start.working_dir,
                             .env = env, .cols = start.cols, .rows = start.rows};
  plan.spec = PtySpawnSpec{.program = start.program, .args = start.args, .working_dir = start.working_dir, .env = env};
  plan.held = true;
  plan.holders_dir = start.holders_dir;
  plan.holder_program = start.holder_program;
  plan.recorded_command = info.command;
  auto created = co_await start_new_session(sessions, std::move(plan), blocking, std::move(db));
  if (!created) co_return failf("failed to start the terminal: {}", created.error().to_string());
  co_return std::move(*created);
}

}  // namespace wendro::daemon::session
