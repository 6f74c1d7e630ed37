// Cluster updates: which node gets which release (the plan a run follows and its notes on the
// nodes it skips).
#include "daemon/node_update/self_update.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "util/update/release/pair.hpp"

namespace wendro::daemon::node_update {
namespace {

const log::Log kLog("wendro_daemon::node_update::self_update");

// Dotted numeric components from the left, a missing one counting as 0; text that is not a
// number counts as 0 too.
int compare_versions(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] != '.'; ++i)
      if (s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    s = i < s.size() ? s.substr(i + 1) : std::string_view();
    return v;
  };
  while (!a.empty() || !b.empty()) {
    auto x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

ClusterUpdatePlan plan_cluster_update(const std::vector<PeerUpdates::Peer>& peers, const std::optional<std::string>& own_id,
                                      const std::string& own_platform, std::string_view running_version,
                                      const ReleaseForPlatform& release_for,
                                      const std::optional<std::vector<std::string>>& node_ids) {
  auto listed = [&](const std::string& id) {
    return !node_ids || std::find(node_ids->begin(), node_ids->end(), id) != node_ids->end();
  };
  ClusterUpdatePlan plan;
  for (const auto& p : peers) {
    if (!p.version || !p.platform) {
      ++plan.unknown;
      continue;
    }
    auto release = release_for(*p.platform);
    if (!release) ++plan.no_release;
    else if (compare_versions(*p.version, *release) >= 0) ++plan.current;
    else if (!p.online) ++plan.offline;
    else if (listed(p.node_id)) plan.peers.push_back({p, *release});
  }
  if (auto release = release_for(own_platform); !release) ++plan.no_release;
  else if (compare_versions(running_version, *release) < 0) plan.own = release;
  else ++plan.current;
  if (plan.own && own_id && !listed(*own_id)) plan.own.reset();
  return plan;
}

std::vector<std::string> update_skip_notes(const ClusterUpdatePlan& plan) {
  std::vector<std::string> notes;
  if (plan.offline) notes.push_back(fmt::format("{} offline node(s) skipped", plan.offline));
  if (plan.unknown) notes.push_back(fmt::format("{} node(s) that reported no version or platform skipped", plan.unknown));
  if (plan.no_release)
    notes.push_back(fmt::format("{} node(s) with no signed release for their platform skipped", plan.no_release));
  return notes;
}

std::optional<std::string> find_signed_release(const update::VerifiedManifest& manifest, const std::string& platform) {
  auto pair = update::daemon_cli_release_pair(manifest, platform);
  if (!pair) {
    kLog.debug("cluster update: no signed release for this platform",
               {log::kv("platform", platform), log::kv("error", pair.error().to_string())});
    return std::nullopt;
  }
  return pair->daemon->artifact.version;
}

}  // namespace wendro::daemon::node_update
