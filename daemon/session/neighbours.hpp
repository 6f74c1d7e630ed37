#pragma once
// The least forms of what session creation needs from its neighbours: the issuer of session
// credentials, the writer of team skill files and the watchers of agent logins and agent
// authentication. Each is a small slot its own subsystem fills; an empty slot means the step is
// skipped (no credential is handed out, no skill file is written, nothing is watched).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemon/core/broadcast.hpp"
#include "daemon/session/agent_program/sdk/event_tap.hpp"
#include "daemon/session/identity/credential_scope.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/terminal/events.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/session/grant.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

class SessionManager;

// Issues the credentials a session's agent presents to its daemon: a credential scoped to the
// session, never the node's own token. It holds this node's name ("standalone" without a cluster
// node id); the minting itself is plugged in by the authentication layer.
class SessionCredentialIssuer {
 public:
  using Minter = std::function<Result<std::string>(const SessionGrant& grant)>;

  SessionCredentialIssuer(std::string token, std::string node_name, Minter minter = {})
      : token_(std::move(token)), node_name_(std::move(node_name)), minter_(std::move(minter)) {}
  const std::string& node_name() const { return node_name_; }
  bool can_mint() const { return static_cast<bool>(minter_); }
  // The credential for the grant; none when no minter is plugged in.
  std::optional<Result<std::string>> mint(const SessionGrant& grant) const {
    if (!minter_) return std::nullopt;
    return minter_(grant);
  }

 private:
  std::string token_;
  std::string node_name_;
  Minter minter_;
};

namespace session {

// A session that belongs to an agent team.
struct TeamMembership {
  std::string team_name;
  std::string provider_name;  // "claude", "codex", "opencode", ...
  std::string daemon_socket;
  Uuid team_id;
  Uuid leader_session_id;
  bool worker = true;  // false for the team's leader
};

enum class AgentLoginKind : std::uint8_t { Claude, Codex, OpenCode };

using OutputReceiver = std::shared_ptr<Broadcast<OutputChunk>::Receiver>;

struct SessionNeighbours {
  // Writes the team's skill files under the working folder; an error only warns.
  std::function<Result<void>(const std::string& working_dir, const TeamMembership& team, const Uuid& session_id,
                             const std::map<std::string, std::string>& team_env)>
      team_skill_writer;
  // Watches an agent login command's output and publishes its prompt to clients.
  std::function<void(SessionManager&, Uuid session_id, OutputReceiver output, AgentLoginKind kind)> login_prompt_watcher;
  // Watches an SDK session's output for authentication failures of its agent.
  std::function<void(SessionManager&, Uuid session_id, std::string working_dir, AgentProvider provider,
                     std::optional<std::string> run_as_user, OutputReceiver output)>
      agent_auth_watcher;
  // Starts a terminal session's idle and prompt detector.
  IdleDetectorFactory idle_detector;
  // Follows the Bash tasks of an SDK-mode claude program and streams their output.
  AgentEventTapFactory bash_task_output;
};

}  // namespace session
}  // namespace wendro::daemon
