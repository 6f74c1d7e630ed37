#include "daemon/pty_holder/terminal/session_terminal.hpp"

#include "daemon/pty_holder/terminal/local_pty.hpp"

namespace wendro::daemon::pty_holder {
namespace {

using Held = std::shared_ptr<HolderLink>;
using Local = std::shared_ptr<LocalTerminal>;

}  // namespace

Result<void> queue_local_input(const LocalTerminal& terminal, BoundedQueue<std::string>& queue, std::string bytes,
                               const Uuid& session_id) {
  auto queued = try_queue_pty_input(queue, std::move(bytes), session_id);
  if (queued) terminal.input_queued->notify();
  return queued;
}

Result<void> request_pty_repaint(const SessionTerminal& terminal) {
  if (auto* held = std::get_if<Held>(&terminal)) return (*held)->repaint();
  const auto& local = std::get<Local>(terminal);
  auto size = local->master.size();
  if (!size) return std::unexpected(std::move(size.error()).context("failed to read PTY size"));
  // Setting the same size again changes nothing for Linux; the signal is what makes the redraw.
  if (auto ok = local->master.request_repaint(); !ok)
    return std::unexpected(std::move(ok.error()).context("failed to request PTY repaint"));
  return {};
}

Result<void> resize_session_terminal(const SessionTerminal& terminal, std::uint16_t rows, std::uint16_t cols) {
  if (auto* held = std::get_if<Held>(&terminal)) return (*held)->resize(cols, rows);
  return resize_pty_master(std::get<Local>(terminal)->master, rows, cols);
}

Result<void> terminate_terminal_child(const SessionTerminal& terminal) {
  if (auto* held = std::get_if<Held>(&terminal)) return (*held)->terminate(std::chrono::seconds(2));
  const auto& local = std::get<Local>(terminal);
  kill_pty_tree(local->pid, local->killer.get());
  return {};
}

Result<void> respawn_in_holder(const SessionTerminal& terminal, holder::SpawnSpec spec) {
  if (auto* held = std::get_if<Held>(&terminal)) return (*held)->respawn(std::move(spec));
  return fail("this terminal is not held by a holder process");
}

}  // namespace wendro::daemon::pty_holder
