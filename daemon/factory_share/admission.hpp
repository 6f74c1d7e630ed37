#pragma once
// Admission of a partner's node on the share's home: the one join with the invite code, which
// hands out the share's credential, and the rights of a connection that presents it.

#include <optional>
#include <string>

#include "daemon/auth/share_admission.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/factory/share.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::factory_share {

inline constexpr std::uint32_t kMaxJoinFailures = 5;

// Checks the code against the open invite and, when it matches, issues the credential: the
// share's row then holds its digest, the guest side and the join time. A wrong code is counted,
// and the fifth disables the invite.
Result<daemon::ShareJoined> join_factory_share(db::Database& db, const Uuid& share_id, const std::string& code,
                                               const FactoryShareSide& guest, Timestamp now);

// The rights of a presented credential, or none for every refusal and read failure.
std::optional<daemon::ShareGrant> share_credential_grant(db::Database& db, const std::string& credential);

}  // namespace wendro::factory_share
