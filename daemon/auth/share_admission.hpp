#pragma once
// What the handshake asks of factory sharing: admitting a partner's node that presents its
// invite code, and the rights of a connection that presents a share credential. The factory
// share code fills it in at start-up; until then (and on a node without a factory store) no
// share is admitted.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/share.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

// What a valid share credential grants its connection.
struct ShareGrant {
  std::vector<Uuid> account_ids;
  std::vector<Uuid> project_ids;
  std::vector<std::string> partner_users;
  std::string guest_label;
  Uuid share_id;
};

// A successful join: the share as the guest stores it and the credential it presents from then on.
struct ShareJoined {
  FactoryShare share;
  std::string credential;  // secret
};

struct ShareAdmission {
  // Whether this node can admit shares now (a factory store, the flag on).
  std::function<bool()> available;
  std::function<Result<ShareJoined>(const Uuid& share_id, const std::string& code, const FactoryShareSide& guest)> join;
  std::function<std::optional<ShareGrant>(const std::string& credential)> grant;
};

}  // namespace wendro::daemon
