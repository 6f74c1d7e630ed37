#pragma once
// The OS account that sessions and task runs use when nothing more specific names one.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/projects/projects.hpp"

namespace wendro::daemon {

// Whether the machine has an account of that name, compared without ASCII letter case.
using AccountCheck = std::function<bool(std::string_view)>;
AccountCheck system_account_check();

// The run-as user that most of this node's projects name (a project's entry under the node id,
// else under "*"), counting only accounts of this machine; ties go to the byte-wise smallest
// name. A project belongs to this node when it names no node or names `node_id`.
std::optional<std::string> derive_default_session_user(const std::map<std::string, db::ProjectRow>& projects,
                                                       const std::optional<std::string>& node_id,
                                                       const AccountCheck& is_account);

// The configured user when set, else the derived one.
std::optional<std::string> settle_default_session_user(const std::optional<std::string>& configured,
                                                       const std::map<std::string, db::ProjectRow>& projects,
                                                       const std::optional<std::string>& node_id,
                                                       const AccountCheck& is_account);

}  // namespace wendro::daemon
