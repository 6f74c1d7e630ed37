#include "daemon/session/session.hpp"

#include <variant>

#include "daemon/pty_holder/daemon_side/link.hpp"
#include "daemon/pty_holder/terminal/session_terminal.hpp"

namespace wendro::daemon::session {

Session::Session(SessionState state, std::uint64_t first_seq_base)
    : id_(state.info.id), output_(first_seq_base), state_(std::move(state)) {}

Session::~Session() = default;

SessionInfo Session::info() const {
  return with_state([](const SessionState& s) { return s.info; });
}

Result<void> send_terminal_input(Session& session, std::string bytes) {
  // The handles are copied out so that a full queue or a slow link never holds the mutex.
  auto [terminal, local_input] = session.with_state([](SessionState& s) {
    return std::pair{s.terminal, s.local_input};
  });
  if (!terminal) return failf("session {} has no terminal to type into", session.id().to_string());
  if (auto* held = std::get_if<std::shared_ptr<pty_holder::HolderLink>>(&*terminal))
    return (*held)->send_input(std::move(bytes));
  if (!local_input) return failf("session {} PTY writer is gone", session.id().to_string());
  const auto& local = std::get<std::shared_ptr<pty_holder::LocalTerminal>>(*terminal);
  return pty_holder::queue_local_input(*local, *local_input, std::move(bytes), session.id());
}

}  // namespace wendro::daemon::session
