#pragma once
// The owner of every session record this node holds: the map from id to record (held only for
// the map operation; a caller takes a handle and lets go before touching the session), the team
// instructions table and the credential issuer it hands sessions.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/session/session.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon {

// Issues the credentials a session uses to reach its daemon. It holds the admin token and this
// node's name ("standalone" without a cluster node id).
class SessionCredentialIssuer {
 public:
  SessionCredentialIssuer(std::string token, std::string node_name)
      : token_(std::move(token)), node_name_(std::move(node_name)) {}
  const std::string& node_name() const { return node_name_; }

 private:
  std::string token_;
  std::string node_name_;
};

// The node name sessions are issued under.
std::string session_node_name(const std::optional<std::string>& cluster_node_id);

struct TeamInstructions {
  std::optional<std::string> leader;
  std::optional<std::string> worker;
};

class SessionManager {
 public:
  SessionManager(std::shared_ptr<SessionCredentialIssuer> issuer, Broadcast<json::Value> events)
      : issuer_(std::move(issuer)), events_(std::move(events)) {}

  using SessionHandle = std::shared_ptr<session::Session>;

  // The ids of every record, in id order.
  std::vector<std::string> list_sessions() const;
  std::vector<std::string> live_session_ids() const { return list_sessions(); }

  // Adds the record, replacing one with the same id; the replaced record, if any.
  SessionHandle insert_session(SessionHandle session);
  SessionHandle find_session(const Uuid& id) const;
  // Takes the record out of the map; none when the id is unknown.
  SessionHandle remove_session(const Uuid& id);
  std::size_t session_count() const;

  // Typed input for a session's terminal. Errors: "session <id> not found", and those of
  // `session::send_terminal_input` (a session without a terminal is refused and left as it is).
  Result<void> send_pty_input(const Uuid& id, std::string bytes) const;

  // Terminal children run inside a holder (survive a daemon restart) when set; start-up sets it
  // before it shares the manager.
  bool use_holders = false;
  // The environment every session starts from (the daemon's socket, TLS flag and identity among
  // it); start-up sets it before it shares the manager.
  std::map<std::string, std::string> base_env;

  void set_team_instructions(std::string team_id, TeamInstructions instructions);
  std::optional<TeamInstructions> team_instructions(const std::string& team_id) const;
  std::size_t team_instruction_count() const;

  const Broadcast<json::Value>& events() const { return events_; }
  const SessionCredentialIssuer& issuer() const { return *issuer_; }

 private:
  std::shared_ptr<SessionCredentialIssuer> issuer_;
  Broadcast<json::Value> events_;
  mutable std::shared_mutex sessions_mutex_;
  std::map<Uuid, SessionHandle> sessions_;
  mutable std::shared_mutex teams_mutex_;
  std::map<std::string, TeamInstructions> team_instructions_;
};

}  // namespace wendro::daemon
