#pragma once
// The cluster start's first change to the configuration: the pinned peers of older sections
// admitted as signed members, and saved.

#include <filesystem>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/sections/cluster.hpp"
#include "util/error.hpp"

namespace wendro::identity {
class IdentityKeyPair;
}

namespace wendro::config {
class SharedConfig;
}

namespace wendro::daemon {

struct RunContext;
struct Startup;

// Fills an empty member list with the pinned peers (a migration of older sections) and saves;
// the records it signed, none when the list was not empty.
Result<std::vector<config::MemberRecord>> admit_pinned_members(config::SharedConfig& shared, const std::filesystem::path& path,
                                                               const identity::IdentityKeyPair& own);

// The store opened (open_store) and, at the same time, what the configuration's load changed
// written back and, for a cluster start, the pinned peers admitted and saved and the running
// terminal holders found: they wait on the disk, and the peer port waits for all of them. The
// saved configuration then replaces the loaded one.
boost::asio::awaitable<Result<void>> open_store_and_admit_members(RunContext& ctx, Startup& s);

}  // namespace wendro::daemon
