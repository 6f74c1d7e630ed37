// A new session's terminal, spawned and ended.
#include "daemon/session/lifecycle/spawn.hpp"

#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "daemon/session/output/pacing.hpp"
#include "daemon/session/events.hpp"
#include "util/within.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

asio::awaitable<Result<SpawnedTerminal>> spawn_terminal(const NewSessionPlan& plan, const Uuid& id,
                                                        const SessionOutput& output, asio::thread_pool& blocking,
                                                        std::function<void(const pty_holder::HolderRecord&)> holder_started) {
  const auto& in = *plan.spawn;
  if (plan.held) {
    holder::EnvPairs env(in.env.begin(), in.env.end());
    pty_holder::TerminalStart start{
        .session_id = id,
        .program = in.program,
        .args = in.args,
        .working_dir = in.working_dir,
        .env = std::move(env),
        .cols = in.cols,
        .rows = in.rows,
        .holders_dir = plan.holders_dir,
        .output = [output](std::string text, std::uint64_t offset) { publish_output_chunk(output, std::move(text), offset); },
        .room = [ring = output.ring] { return async_wait_for_store_held(ring); },
        .holder_program = plan.holder_program,
        .started = std::move(holder_started)};
    auto launched = co_await pty_holder::launch_holder(std::move(start), blocking);
    if (!launched) co_return std::unexpected(std::move(launched.error()));
    std::shared_ptr<pty_holder::HolderLink> link = std::move(launched->link);
    auto exit = held_exit_wait(*link);
    co_return SpawnedTerminal{.terminal = link, .exit = std::move(exit), .child_pid = launched->child_pid, .record = launched->record};
  }
  auto handles = co_await spawn_pty(in, output, blocking);
  if (!handles) co_return std::unexpected(std::move(handles.error()));
  auto pid = static_cast<std::uint32_t>(handles->child.pid());
  co_return SpawnedTerminal{.terminal = handles->terminal,
                            .local_input = handles->input,
                            .exit = local_exit_wait(std::move(handles->child), handles->output_drained),
                            .child_pid = pid};
}

}  // namespace

asio::awaitable<std::optional<Result<SpawnedTerminal>>> spawn_terminal_in_time(
    const NewSessionPlan& plan, const Uuid& id, const SessionOutput& output, asio::thread_pool& blocking,
    std::function<void(const pty_holder::HolderRecord&)> holder_started) {
  auto spawn_terminal_arg = spawn_terminal(plan, id, output, blocking, std::move(holder_started));
  co_return co_await within(kSpawnTimeout, std::move(spawn_terminal_arg));
}

asio::awaitable<void> end_spawned_terminal(const SpawnedTerminal& spawned, asio::thread_pool& blocking) {
  (void)pty_holder::terminate_terminal_child(spawned.terminal);
  if (spawned.record) co_await pty_holder::end_holder(*spawned.record, blocking);
}

}  // namespace wendro::daemon::session
