// The pinned peers of an older [cluster] section admitted as signed members, and the
// configuration saved with them.

#include "daemon/startup/cluster/start/members.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/clock.hpp"
#include "util/history/config_history.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon {

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace

Result<std::vector<config::MemberRecord>> admit_pinned_members(config::SharedConfig& shared, const std::filesystem::path& path,
                                                               const identity::IdentityKeyPair& own) {
  std::lock_guard writer(shared.writer_mutex());
  auto current = shared.snapshot();
  if (!current->cluster) return {};
  auto next = std::make_shared<config::DaemonConfig>(*current);
  if (!cluster_bridge::admit_pinned_peers(*next->cluster, own, now_ms())) return {};
  auto signed_here = next->cluster->members;
  auto origin = history::daemon_change_origin();
  origin.reason = "admit pinned peers as cluster members";
  if (auto saved = config::save_config_with_origin(path, *next, origin); !saved)
    return std::unexpected(saved.error().context("failed to save the migrated cluster membership"));
  shared.replace(std::move(next));
  return signed_here;
}

}  // namespace wendro::daemon
