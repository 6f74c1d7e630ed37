#pragma once
// Shell commands a user runs in an agent's context: `run_agent_shell` starts one in a terminal
// of its own, in the agent's folder and under the agent's account; `agent_shell_input` types
// into it and `cancel_agent_shell` stops it. The running commands are kept in one registry per
// daemon (at most 16, and 3 per agent); each command's events become the frames
// `agent_shell_output`, `agent_shell_prompt` and `agent_shell_exited`, published for every
// client that watches agents, after `agent_shell_started` announced the run.
//
// Which agent a request names, and where and as whom it runs, is asked of `find_agent`: a
// stored agent first, else a session of this node (its working folder and account). A run's
// command and its result go into the agent's transcript through `record`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/general/audit_log.hpp"
#include "daemon/shell_commands/shell_command.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::shell_commands {

inline constexpr std::size_t kMaxCommandBytes = 8192;
inline constexpr std::size_t kMaxRunsPerNode = 16;
inline constexpr std::size_t kMaxRunsPerAgent = 3;

struct AgentShellTarget {
  std::string workspace_dir;
  std::optional<std::string> run_as_user;  // none: the daemon's own account
  bool assistant = false;                  // the built-in assistant runs no shell commands
};

// The command with white space trimmed at both ends. Errors: "type a command after the !",
// "the command is too long (at most 8192 bytes)", "the command contains a NUL character".
Result<std::string> validate_shell_command(std::string_view command);

// The run-as account trimmed (none when empty). Error: the refusal of root.
Result<std::optional<std::string>> check_agent_run_as_user(const std::optional<std::string>& user);

// The terminal a command gets: 20 to 500 columns, 4 to 200 rows.
std::uint16_t clamp_shell_cols(std::uint16_t cols);
std::uint16_t clamp_shell_rows(std::uint16_t rows);

class AgentShellRegistry {
 public:
  // Errors: "16 shell commands are already running on this node", "3 shell commands are
  // already running in this agent".
  Result<void> check_room(const Uuid& agent_id) const;
  void insert(const Uuid& run_id, const Uuid& agent_id, ShellCommandHandle handle);
  void remove(const Uuid& run_id);
  // Error "that command is no longer running" for an unknown run or one of another agent;
  // then those of the command's input.
  Result<void> write_input(const Uuid& agent_id, const Uuid& run_id, std::string bytes) const;
  Result<void> cancel(const Uuid& agent_id, const Uuid& run_id) const;
  // Stops every command of the agent (the agent is being stopped).
  void cancel_agent(const Uuid& agent_id) const;
  std::size_t size() const;
  // The commands of one agent now running; the node's total is size().
  std::size_t count_agent_shells(const Uuid& agent_id) const;

 private:
  struct Run {
    Uuid agent_id;
    ShellCommandHandle handle;
  };
  static std::size_t count_agent_shells(const std::map<Uuid, Run>& runs, const Uuid& agent_id);
  // The one lock of the registry, held for single lookups and changes, never across a wait.
  std::unique_lock<std::mutex> lock_agent_shells() const { return std::unique_lock(mutex_); }
  mutable std::mutex mutex_;
  std::map<Uuid, Run> runs_;
};

struct AgentShellServices {
  // The typing guard: why the user may not type into this agent (the factory runs it, or it is a
  // company employee's), or none. Empty: nothing is refused.
  std::function<std::optional<std::string>(const Uuid& agent_id)> typing_block_reason;
  std::function<Result<AgentShellTarget>(const Uuid& agent_id)> find_agent;
  // Sends a frame to every client that watches agents.
  std::function<void(const ServerMessage&)> publish;
  // Hands a frame of the agent to the cluster's other nodes, whose clients are sent it too;
  // empty: this node runs alone.
  std::function<void(const Uuid& agent_id, const ServerMessage&)> gossip;
  // Appends one line to the agent's transcript (blocking); none: nothing is recorded.
  std::function<Result<void>(const Uuid& agent_id, std::string line)> record;
  std::string shell = "/bin/sh";             // runs the command text with "-c"
  std::map<std::string, std::string> base_env;  // the environment of terminal children
  audit::AuditLog audit;
  boost::asio::thread_pool* blocking = nullptr;
  std::shared_ptr<AgentShellRegistry> registry = std::make_shared<AgentShellRegistry>();
  ShellTimings timings;
};

// Starts the command; the frames tell the rest. Errors are the request's `error` text.
boost::asio::awaitable<Result<void>> handle_run_agent_shell(std::shared_ptr<const AgentShellServices> services,
                                                            client_message::RunAgentShell request);
// Keystrokes for a running command of the agent; "that command is no longer running" for an
// unknown run or one of another agent.
Result<void> handle_agent_shell_input(const AgentShellServices& services, const client_message::AgentShellInput& input);
// Stops a running command of the agent; a command already ending is no error.
Result<void> handle_cancel_agent_shell(const AgentShellServices& services, const client_message::CancelAgentShell& cancel);

// One frame of a run of the agent to every client that watches agents, on every node; never
// fails.
void send_agent_shell_frame(const AgentShellServices& services, const Uuid& agent_id, const ServerMessage& frame);

}  // namespace wendro::daemon::shell_commands
