#pragma once
// The cluster start's first change to the configuration: the pinned peers of older sections
// admitted as signed members, and saved.

#include <filesystem>
#include <vector>

#include "daemon/config/sections/cluster.hpp"
#include "util/error.hpp"

namespace wendro::identity {
class IdentityKeyPair;
}

namespace wendro::config {
class SharedConfig;
}

namespace wendro::daemon {

// Fills an empty member list with the pinned peers (a migration of older sections) and saves;
// the records it signed, none when the list was not empty.
Result<std::vector<config::MemberRecord>> admit_pinned_members(config::SharedConfig& shared, const std::filesystem::path& path,
                                                               const identity::IdentityKeyPair& own);

}  // namespace wendro::daemon
