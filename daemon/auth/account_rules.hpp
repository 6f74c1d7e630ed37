#pragma once
// What a session credential may do with the records and logs of its node: it acts with the
// rights of its session's account and no more. It names no other account as run-as, changes or
// deletes only the projects that run as its own account alone, and reads the node's own log,
// change history and its connected apps' logs only when its account is the one the daemon runs
// as.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::daemon {

struct GateServices;

// An absent or empty account is the daemon's own; names compare with ASCII case ignored.
bool same_account(const std::optional<std::string>& a, std::string_view b, std::string_view daemon_account);

// Whether a project's run-as mapping is the credential's own: not empty, and every value names
// its account. An empty mapping is the owner's (the sessions in it run as whatever the owner
// chose), never a credential's.
bool run_as_mapping_is_own(const std::map<std::string, std::string>& run_as_users, std::string_view account,
                           std::string_view daemon_account);

// The refusal of a request by the rules above; none for kinds they do not cover.
std::optional<std::string> account_rule_refusal(const GateServices& services, const SessionCredentialIdentity& credential,
                                                const ClientMessage& request);

// Whether the identity may see a record that runs as `run_as` (none: the daemon's own account):
// an admin sees all, a session credential what runs as its account, a team member what runs as
// one of its OS users.
bool identity_sees_account(const ConnectionIdentity& identity, const std::optional<std::string>& run_as,
                           std::string_view daemon_account);

// A project a session credential creates without a run-as mapping runs as its account on
// every node: {"*": account}.
void constrain_session_project(const SessionCredentialIdentity& credential, ClientMessage& request);

}  // namespace wendro::daemon
