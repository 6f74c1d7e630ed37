#include "daemon/session_process/restart.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/pty_spawn.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/terminal/stall.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::session_process {
namespace asio = boost::asio;
namespace {

using Held = std::shared_ptr<pty_holder::HolderLink>;

const Log& lifecycle_log() {
  static const Log l("wendro_daemon::pty_lifecycle");
  return l;
}
const Log& handler_log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}

struct Checked {
  session::TerminalSize size;
  bool held = false;
};

Result<Checked> check_restartable(session::SessionState& st, const std::string& id) {
  if (st.info.mode != SessionMode::Pty) return failf("session {} is not a terminal", id);
  if (!st.local) return failf("session {} runs on another node", id);
  if (!st.terminal) return failf("session {} has no running process", id);
  if (st.exited_at) return failf("session {} has already ended", id);
  return Checked{st.size, std::holds_alternative<Held>(*st.terminal)};
}

// The program and arguments of the restart: the recorded command, continued, and wrapped in
// the run-as helper again for a session of another account.
Result<std::pair<std::string, std::vector<std::string>>> restart_command(const SessionManager& sessions,
                                                                           const session::PtySpawnSpec& spec) {
  auto args = session::continue_args_for_restart(spec.program, spec.args, sessions.settings().claude_bin);
  if (!spec.run_as_user) return std::pair{spec.program, std::move(args)};
  auto wrapped = build_run_as_helper_command(*spec.run_as_user, spec.program, std::move(args), spec.working_dir);
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  return std::pair{wrapped->program.string(), std::move(wrapped->args)};
}

Result<void> respawn_held(session::Session& s, const std::string& id, holder::SpawnSpec spec) {
  return s.with_state([&](session::SessionState& st) -> Result<void> {
    if (!st.terminal) return failf("session {} has no running process", id);
    if (auto sent = pty_holder::respawn_in_holder(*st.terminal, std::move(spec)); !sent) return sent;
    session::publish_output_chunk(s.output(), std::string(kRestartBanner));
    return {};
  });
}

// Swaps the new child in and kills the old one; the new generation, or the refusal of a session
// that ended meanwhile (the new child is then killed).
Result<std::uint64_t> swap_local(session::Session& s, const std::string& id, session::PtyHandles& fresh) {
  std::optional<pty_holder::SessionTerminal> old;
  std::shared_ptr<BoundedQueue<std::string>> old_input;
  auto swapped = s.with_state([&](session::SessionState& st) -> Result<std::uint64_t> {
    if (st.exited_at || !st.terminal) return failf("session {} ended while its process restarted", id);
    old = std::exchange(st.terminal, pty_holder::SessionTerminal(fresh.terminal));
    old_input = std::exchange(st.local_input, fresh.input);
    return ++st.generation;
  });
  if (!swapped) {
    (void)pty_holder::terminate_terminal_child(pty_holder::SessionTerminal(fresh.terminal));
    fresh.input->close();
    return swapped;
  }
  if (old) (void)pty_holder::terminate_terminal_child(*old);
  if (old_input) old_input->close();
  return swapped;
}

}  // namespace

asio::awaitable<Result<void>> restart_terminal_process(SessionManager& sessions, Uuid id, asio::thread_pool& blocking) {
  const std::string id_text = id.to_string();
  auto found = sessions.get_session(id);
  if (!found) co_return std::unexpected(found.error());
  std::shared_ptr<session::Session> s = *found;
  auto checked = s->with_state([&](session::SessionState& st) { return check_restartable(st, id_text); });
  if (!checked) co_return std::unexpected(checked.error());

  auto spec = sessions.side_tables().spawn_specs.get(id);
  if (!spec) co_return fail(std::string(kUnknownCommand));
  auto command = restart_command(sessions, *spec);
  if (!command) co_return std::unexpected(command.error());
  auto& [program, args] = *command;

  if (checked->held) {
    // The same environment as the first start: the daemon's own as the base, then the session's.
    auto respawn = pty_holder::spawn_spec_for({.session_id = id,
                                               .program = program,
                                               .args = args,
                                               .working_dir = spec->working_dir,
                                               .env = holder::EnvPairs(spec->env.begin(), spec->env.end()),
                                               .cols = checked->size.cols,
                                               .rows = checked->size.rows});
    if (auto sent = respawn_held(*s, id_text, std::move(respawn)); !sent) co_return sent;
  } else {
    session::PtySpawnInput input{.program = program,
                                 .args = args,
                                 .working_dir = spec->working_dir,
                                 .env = spec->env,
                                 .cols = checked->size.cols,
                                 .rows = checked->size.rows,
                                 .first_output = std::string(kRestartBanner)};
    auto fresh = co_await session::spawn_pty(std::move(input), s->output(), blocking);
    if (!fresh) co_return std::unexpected(fresh.error());
    auto generation = swap_local(*s, id_text, *fresh);
    if (!generation) co_return std::unexpected(generation.error());
    const auto loop = co_await asio::this_coro::executor;
    session::start_exit_watcher(sessions, loop, id,
                                session::local_exit_wait(std::move(fresh->child), fresh->output_drained),
                                *generation, spec->run_as_user.has_value());
  }
  lifecycle_log().info("terminal process restarted", {kv("session_id", id_text), kv("held", checked->held),
                                                      kv("run_as_user", spec->run_as_user.value_or(""))});
  co_return session::clear_session_stall(sessions, id);
}

asio::awaitable<std::vector<ServerMessage>> restart_pty_process(const ProcessServices& services,
                                                                const client_message::RestartPtyProcess& request) {
  const std::string id_text = request.session_id.to_string();
  handler_log().info("restart_pty_process: received request", {kv("session_id", id_text), kv("is_forwarded", false)});
  auto restarted = co_await restart_terminal_process(*services.sessions, request.session_id, *services.blocking);
  std::vector<ServerMessage> replies;
  if (!restarted)
    replies.push_back(ServerMessage::make(
        server_message::Error{"could not restart session " + id_text + ": " + restarted.error().to_string()}));
  co_return replies;
}

}  // namespace wendro::daemon::session_process
