#pragma once
// The authorization gate every decoded request passes before it is routed, whatever its kind:
// admin connections may do everything; every other identity only what its allow-list names
// (deny by default), plus the rules of each kind. Also the in-place adjustments made before
// the check (a member's run-as user, a share's acting person) and the outbound redaction of
// frames bound for a session credential.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/named_ids.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/github/account.hpp"
#include "protocol/project/project.hpp"
#include "util/error.hpp"

namespace wendro::daemon {

// Who an agent, a team or a task that a request names belongs to, for a session credential's
// scope.
struct ScopeOwner {
  std::optional<std::string> account;  // agents and tasks: the OS account it runs as; none: the daemon's own
  std::vector<Uuid> sessions;          // teams: the sessions that lead and work in it or made it
  std::vector<Uuid> agents;            // teams: the agent that made it
};

// What the gate looks up; an absent function means the node has no such store.
struct GateServices {
  // The stored card with this id: none when there is none.
  std::function<Result<std::optional<FactoryCard>>(const Uuid&)> load_factory_card;
  // Whether the session belongs to one of the factory's own agents.
  std::function<Result<bool>(const Uuid& session)> is_factory_agent_session;
  // This node's id text in a cluster; none when standalone.
  std::optional<std::string> node_id;
  // The GitHub account stored with this id; none when there is none.
  std::function<std::optional<GithubAccountConfig>(const Uuid&)> stored_github_account;
  // The owner of a named agent, team, task or session (sessions are asked only for a credential
  // bound to no session); none when this node has no such object, which its handler then
  // answers.
  std::function<Result<std::optional<ScopeOwner>>(NamedIdKind kind, const Uuid& id)> scope_owner;
  // The daemon's own account name: what runs without an account of its own runs as.
  std::string daemon_account;
  // A stored project's run-as mapping (node id text or "*" to account); none when this node has
  // no such project, which its handler then answers.
  std::function<std::optional<std::map<std::string, std::string>>(const Uuid&)> project_run_as;
  // A stored project, for the saved layouts a session credential may start; none when this node
  // has no such project.
  std::function<std::optional<Project>(const Uuid&)> find_project;
};

// What follows the kind's name when a session credential may not send it (or names another
// session in it): why, and what the person can do instead.
inline constexpr std::string_view kSessionCredentialRefusal =
    " is not permitted with a session credential. Sessions that run as a non-root account get a limited Wendro "
    "credential; run this from the Wendro app, or pass the node admin token (`wendro --token <token> ...` or a saved "
    "profile).";

// The loop's pre-check by identity class and kind. Refusals:
//   "{kind}" + kSessionCredentialRefusal
//   "{kind} is not permitted for a team member. Ask the node owner to run it."
//   "{kind} is not permitted over a factory share."
std::optional<std::string> restricted_identity_check(const ConnectionIdentity& identity, const ClientMessage& request);

// The whole gate: the pre-check (so that no route can skip it), then the rules of the kind for
// the identity. Refusals read "{kind} is refused: {reason}". A session credential reaches only
// the agents and tasks of its own account and, bound to a session, only the teams that session
// or its agent leads, works in or made, wherever the request names them; one bound to no session
// reaches only its account's sessions, and names a session this node does not have only where
// it is served here.
std::optional<std::string> authorize_client_request(const GateServices& services, const ConnectionIdentity& identity,
                                                    const ClientMessage& request);

// `new_session`, `create_agent`, `create_task`: a run-as user outside the member's OS users
// (or none) becomes the member's default, or none without one.
void constrain_member_run_as(const MemberIdentity& member, ClientMessage& request);
// The share's acting person written into the factory requests a partner sends.
void stamp_share_request(const FactoryShareIdentity& share, ClientMessage& request);
// A session credential always acts as its grant's user: any run-as user in `new_session`,
// `create_agent` or `create_task` becomes that user, and so does the run-as user of a task that
// `update_task` changes.
void constrain_session_run_as(const SessionCredentialIdentity& credential, ClientMessage& request);
// Applies the adjustment of the identity's class (nothing for admin).
void adjust_request_for_identity(const ConnectionIdentity& identity, ClientMessage& request);

// Names a session credential may not set in a task environment (compared upper-cased).
bool is_protected_task_env_key(std::string_view name);
std::optional<std::string> task_env_refusal(std::string_view request_name,
                                            const std::map<std::string, std::string>& env);
// `stored`: the load's outcome (an error is its chain text). `factory_agent`: the rule on the
// factory's own agents for the calling session, already evaluated.
std::optional<std::string> card_save_refusal(std::string_view request_name,
                                             const std::expected<std::optional<FactoryCard>, std::string>& stored,
                                             const FactoryCard& card,
                                             const std::optional<std::string>& factory_agent);

// A server frame bound for a session-credential connection, with every secret-bearing field
// removed. None: withhold the frame (it does not parse, or cannot be written again); the
// caller then sends {"type":"error","message":"reply withheld: it could not be redacted"}.
std::optional<std::string> redact_for_session_credential(std::string_view frame);

}  // namespace wendro::daemon
