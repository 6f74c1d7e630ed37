#pragma once
// Team member connections: recognising a member certificate among the presented credentials,
// and whether an open member connection still matches the members policy (its entry and its
// OS users for this node unchanged, its certificate unexpired, the feature on).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/auth/identity.hpp"
#include "daemon/config/cluster_section.hpp"
#include "daemon/config/daemon_config.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon {

// At least 5 bytes, the first "mbr1.".
bool is_member_certificate_text(std::string_view credential);

// This node's key in a member's OS-user map: its id in `[cluster]` as text, else "". The
// handshake and the liveness check use the same one, or every member connection would close.
std::string member_node_key(const config::DaemonConfig& config);

// Who may sign a member certificate here: this node's own identity and the pinned identities of
// the peers that may control it.
std::vector<identity::NodeIdentity> member_certificate_issuers(const config::DaemonConfig& config,
                                                               const identity::NodeIdentity& own);

// A refused certificate: the audit reason and what the client is told.
struct MemberRefusal {
  std::string_view reason;
  std::string_view message = "invalid token";
};

// The handshake's member branch: the members feature must be on ("members_off"); the
// certificate well formed, signed by an issuer of this node and unexpired
// ("member_cert_rejected"); its account in the members policy ("not_a_member"). The identity
// carries the entry's name, default OS user and OS users for this node.
std::variant<MemberIdentity, MemberRefusal> admit_member_certificate(const config::DaemonConfig& config,
                                                                     std::string_view certificate,
                                                                     const identity::NodeIdentity& own, bool members_on,
                                                                     std::chrono::system_clock::time_point now);

// The member's list under `node_key`, else under "*", else none.
std::vector<std::string> member_os_users_for_node(const config::ClusterMember& member, const std::string& node_key);

// `node_key`: this node's id as text in a cluster, the empty text alone.
bool member_connection_current(const MemberIdentity& identity, bool members_on,
                               const std::optional<config::ClusterMembersConfig>& policy, const std::string& node_key,
                               std::chrono::system_clock::time_point now);

// The same against the configuration as it is now; the node key comes from its `[cluster]`.
bool member_connection_still_valid(const config::DaemonConfig& config, const MemberIdentity& identity, bool members_on,
                                   std::chrono::system_clock::time_point now);

}  // namespace wendro::daemon
