#pragma once
// The principal a session's credential is bound to: held by each session record, apart from the
// neighbours that issue the credential.

#include "protocol/session/grant.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

struct CredentialScope {
  SessionGrantKind kind = SessionGrantKind::Agent;
  Uuid id;
  bool operator==(const CredentialScope&) const = default;
};

}  // namespace wendro::daemon::session
