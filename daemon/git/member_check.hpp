#pragma once
// Whether a team member may run git on a project here: the project must be served by this node
// (a member works only on the node they connected to), and the account git would run as must
// be one of the OS users the member may run work as on this node.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/server/identity.hpp"
#include "daemon/git/services.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::git {

// None when `account` is one of the member's OS users (exact comparison); otherwise "{request}
// is refused: it would run as {account}, but {member} may run work only as {users} on this
// node. ...". No account (the daemon's own) is always refused.
std::optional<std::string> member_may_run_as(std::string_view request_name, const MemberIdentity& member,
                                             const std::optional<std::string>& account);

// None when the member may run the request; otherwise its refusal text. The account is worked
// out as the git run would do it; a project whose folder cannot be resolved counts as the
// daemon's own account. Blocking (it looks at the project's folder).
std::optional<std::string> check_member_git_user(const GitServices& services, std::string_view request_name,
                                                 const MemberIdentity& member, const Uuid& project_id,
                                                 const std::optional<std::string>& repo);

}  // namespace wendro::daemon::git
