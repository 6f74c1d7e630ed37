#pragma once
// `wendro update-node`: ask the connected node, or every outdated node of the cluster, to
// update itself and its client from a signed release manifest; or, with --dry-run, show what
// each node would do without asking any. The daemons fetch, verify, stage and restart.

#include <optional>
#include <string>
#include <string_view>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/daemon_connection.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::client {

bool is_node_update_command(const cli::Matches& command);

struct UpdateTarget {
  std::string manifest_url;
  std::optional<std::string> token;
};
// The manifest and token `update` and `update-node` use: --from, else the local node's
// `[update]` address, else this build's release service; the address must pass the update
// address rule (https, or plain http on a loopback host). A retired --channel is noted and
// ignored.
Result<UpdateTarget> resolve_update_target(const cli::Matches& command, const Console& console);

// The manifest a base address names: itself when it is a ".json" file, else "manifest.json"
// (or "manifest-X.Y.Z.json" for a pinned version) beside it.
std::string manifest_url_for(std::string_view base, const std::optional<std::string>& version);
// Trailing "/" removed, a last ".json" segment dropped, then "/manifest-X.Y.Z.json".
std::string per_version_manifest_url(std::string_view url, std::string_view version);

struct NodeEntry {
  std::string id, name;
  std::optional<std::string> version, platform;
  bool connected = true;
};
// The connected node first, then its peers.
std::vector<NodeEntry> cluster_node_entries(const ClusterInfo& cluster);
// "NAME (vX): plan" against the target release.
std::string node_plan_line(const NodeEntry& node, std::string_view target);

// The connected node updates itself and its client from `manifest_url`.
Task<Result<void>> update_daemon(DaemonConnection& connection, const Console& console, std::string manifest_url,
                                 std::optional<std::string> token, bool refresh_artifacts);
// Every outdated node (only the connected one without `cluster`) in one run, or with `dry_run`
// each node's plan against the verified manifest and no request; `match_node` rolls out the
// release that node runs.
Task<Result<void>> update_cluster(DaemonConnection& connection, const Console& console, std::string manifest_url,
                                  std::optional<std::string> token, bool refresh_artifacts, bool cluster, bool dry_run,
                                  std::optional<std::string> match_node);

Task<Result<void>> run_node_update_command(const cli::Matches& command, DaemonConnection& connection,
                                           const Console& console);

}  // namespace wendro::client
