#pragma once
// One session record: what clients see of it (`SessionInfo`) and the handles that drive and
// observe it. The id and the output stream never change and need no lock; everything else is
// read and changed under `mutex`, held only for the field operations, never across a wait.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/pty_holder/terminal/session_terminal.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "daemon/session/identity/credential_scope.hpp"
#include "daemon/session/output/stream.hpp"
#include "protocol/session/grant.hpp"
#include "protocol/session/info.hpp"
#include "util/bounded_queue.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

class OutputPersistWorker;

inline constexpr std::uint16_t kDefaultCols = 80;
inline constexpr std::uint16_t kDefaultRows = 24;

// An SDK-mode session's open agent back end. Closing fires its stop signal and stops any worker
// it runs; a second close does nothing.
class AgentBackend {
 public:
  virtual ~AgentBackend() = default;
  virtual void close() = 0;
};

// The agent conversation id to resume, shared with the agent processes a session starts.
struct ConversationSlot {
  std::mutex mutex;
  std::optional<std::string> id;
};

// The fields behind the session's mutex.
struct SessionState {
  SessionInfo info;
  // None for SDK, adopted and mirror sessions.
  std::optional<pty_holder::SessionTerminal> terminal;
  // The input queue of a local terminal (a held terminal queues through its link).
  std::shared_ptr<BoundedQueue<std::string>> local_input;
  // The terminal child's process id when it is known (the process scans start from it).
  std::optional<std::uint32_t> child_pid;
  TerminalSize size{kDefaultCols, kDefaultRows};
  std::vector<std::string> extra_args;
  std::optional<std::map<std::string, std::string>> extra_env;
  std::optional<std::string> agent_command;
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  // Incremented by each restart in place; an exit of an older generation is ignored.
  std::uint64_t generation = 0;
  bool local = true;  // false for a mirror of a session another node runs
  // Moves the session's pending output into the store; ended with the session.
  std::shared_ptr<OutputPersistWorker> persist_worker;

  std::shared_ptr<AgentBackend> backend;  // while an SDK-mode session's back end is open
  // Serialises an SDK-mode session's inputs and control requests, held across a back-end start.
  std::shared_ptr<std::mutex> input_lock = std::make_shared<std::mutex>();
  // The claim: the claiming client's name, the connection that holds it, and the lease's end.
  std::optional<std::string> claim_client, claim_connection;
  std::optional<std::chrono::steady_clock::time_point> claimed_at;
  // The recorded start time of an adopted session's outside process (`info.adopted_pid`): the
  // process is only ever killed when its start time still matches.
  std::optional<std::int64_t> adopted_started;
  std::vector<std::string> output_history;  // a mirror record's retained output
  std::shared_ptr<ConversationSlot> conversation = std::make_shared<ConversationSlot>();
  // The token usage the agent's output reported in this conversation (an SDK-mode session's).
  std::shared_ptr<TurnUsageMeter> usage = new_turn_usage_meter();
  std::optional<CredentialScope> credential_scope;
};

class Session {
 public:
  // `first_seq_base`: 0 for a new session; the last stored seq of a re-attached one.
  explicit Session(SessionState state, std::uint64_t first_seq_base = 0);
  ~Session();

  const Uuid& id() const { return id_; }
  const SessionOutput& output() const { return output_; }

  // Runs `f` on the state under the mutex.
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }
  template <class F>
  decltype(auto) with_state(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  SessionInfo info() const;

 private:
  const Uuid id_;
  const SessionOutput output_;
  mutable std::mutex mutex_;
  SessionState state_;
};

// Typed input to the session's terminal. A session without one (SDK, adopted, mirror) is
// refused with "session <id> has no terminal to type into", and nothing else about it changes.
// Otherwise the errors of the input queue (backlogged, writer gone, link closed).
Result<void> send_terminal_input(Session& session, std::string bytes);

}  // namespace wendro::daemon::session
