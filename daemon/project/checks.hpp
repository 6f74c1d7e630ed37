#pragma once
// Checks made before a project is stored. The factory's own OS accounts make its checkouts;
// one named as a project's run-as account would turn those checkouts into someone's workspace,
// so a project may only keep such an account it already had. And a new project is pinned to
// the node its request names, or to this node.

#include <map>
#include <optional>
#include <string>

#include "util/uuid.hpp"

namespace wendro::daemon::project {

// The refusal when `proposed` names a factory account that `previous` (none for a new project)
// does not name under any key: "'<account>' is a factory user: its checkouts are made by the
// factory project's + (Start session), not as a workspace of your own". The first refused entry
// in key order is named. None when the map may be stored.
std::optional<std::string> refuse_factory_run_as_users(const std::map<std::string, std::string>& proposed,
                                                      const std::map<std::string, std::string>* previous);

// The request's node id when it is a UUID, otherwise `fallback` (this node in a cluster, none
// on a standalone daemon).
std::optional<Uuid> node_id_or_default(const std::optional<std::string>& requested, const std::optional<Uuid>& fallback);

}  // namespace wendro::daemon::project
