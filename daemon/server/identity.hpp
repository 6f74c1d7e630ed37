#pragma once
// What the authentication handshake proved for one client connection. Fixed for the life of the
// connection and shared read-only (by reference count) with every task that serves it: the
// connection loop, its runners, the authorization gate and every request handler.
//
// Header only, over util and protocol, so that every layer that serves a connection can hold it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/node/client_identity.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/session/grant.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

// How the client authenticated; only logs and audit entries tell the admin kinds apart.
enum class AuthKind : std::uint8_t { full, cluster_token, session, member, factory_share, pairing };

constexpr std::string_view auth_kind_text(AuthKind k) {
  switch (k) {
    case AuthKind::full: return "full";
    case AuthKind::cluster_token: return "cluster_token";
    case AuthKind::session: return "session";
    case AuthKind::member: return "member";
    case AuthKind::factory_share: return "factory_share";
    case AuthKind::pairing: return "pairing";
  }
  return "full";
}

// The admin token, the cluster token or a completed pairing: full access.
struct AdminIdentity {
  AuthKind how = AuthKind::full;  // full, cluster_token or pairing
};

// A session credential: a signed grant the node handed one of its sessions.
struct SessionCredentialIdentity {
  std::string os_user;               // the user the session runs as
  // The account is the superuser's: only a daemon running as root starts sessions as it, and
  // work this credential starts runs as the daemon's own account, never switched to root.
  bool superuser = false;
  std::optional<Uuid> session_id;    // set: the credential is bound to this session
  std::optional<Uuid> chat;          // the agent or assistant chat it was issued for
  SessionGrantKind grant_kind = SessionGrantKind::Agent;
  // The credential text itself, which the liveness checks look up. A secret: never logged,
  // never shown in a debug form, never sent back.
  std::string credential;
};

// A team member certificate (only with "team.members" on).
struct MemberIdentity {
  std::string account_id;
  std::string display_name;
  std::vector<std::string> os_users;          // the OS users the member may act as here
  std::optional<std::string> default_os_user;  // used when a request names none or a foreign one
  std::int64_t expires_at_ms = 0;              // the certificate's expiry, ms since the Unix epoch
};

// A partner's node admitted by its factory share credential (only with "factory.share" on):
// what the share covers, fixed when the connection is admitted.
struct FactoryShareIdentity {
  std::string partner;  // the guest side's label
  Uuid share_id;
  std::vector<std::string> factory_users;  // the share's partner users, first is the default
  ClientIdentity acting;                   // written into the factory requests the partner sends
  std::vector<Uuid> account_ids;           // the shared forge accounts
  std::vector<Uuid> project_ids;           // the shared projects
};

struct ConnectionIdentity {
  std::variant<AdminIdentity, SessionCredentialIdentity, MemberIdentity, FactoryShareIdentity> v;

  bool is_admin() const { return std::holds_alternative<AdminIdentity>(v); }
  const SessionCredentialIdentity* session_credential() const { return std::get_if<SessionCredentialIdentity>(&v); }
  const MemberIdentity* member() const { return std::get_if<MemberIdentity>(&v); }
  const FactoryShareIdentity* factory_share() const { return std::get_if<FactoryShareIdentity>(&v); }

  AuthKind kind() const {
    if (auto* a = std::get_if<AdminIdentity>(&v)) return a->how;
    if (session_credential()) return AuthKind::session;
    if (member()) return AuthKind::member;
    return AuthKind::factory_share;
  }
};

using IdentityHandle = std::shared_ptr<const ConnectionIdentity>;

// What a successful handshake hands the connection loop.
struct HandshakeOutcome {
  std::optional<std::string> client_name;
  std::optional<ClientKind> client_kind;
  IdentityHandle identity;
};

}  // namespace wendro::daemon
