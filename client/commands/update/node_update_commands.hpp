#pragma once
// `wendro update-node`: ask the connected node, or every outdated node of the cluster, to
// update itself and its client from a signed release manifest; or, with --dry-run, show what
// each node would do without asking any. The daemons fetch, verify, stage and restart.

#include <optional>
#include <string>
#include <string_view>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/commands/update/check.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::client {

bool is_node_update_command(const cli::Matches& command);

// The manifest and token `update` and `update-node` use: `from`, else the local node's
// `[update]` address, else this build's release service; the address must pass the update
// address rule (https, or plain http on a loopback host). A retired --channel is noted on
// standard error and ignored. The token: `token`, else the local settings' token.
Result<UpdateSource> resolve_update_source(const std::optional<std::string>& from, bool channel_given,
                                           const std::optional<std::string>& version,
                                           const std::optional<std::string>& token, const Console& console);
// The same from the command's --from, --channel, --version and --remote-token.
Result<UpdateSource> resolve_update_source(const cli::Matches& command, const Console& console);

// The manifest a base address names: itself when it is a ".json" file, else "manifest.json"
// (or "manifest-X.Y.Z.json" for a pinned version) beside it.
std::string manifest_url_for(std::string_view base, const std::optional<std::string>& version);
// Trailing "/" removed, a last ".json" segment dropped, then "/manifest-X.Y.Z.json".
std::string versioned_manifest_url(std::string_view url, std::string_view version);

// One node as the cluster update sees it; `name` is the display name, else the id.
struct ClusterUpdateNode {
  std::string id, name;
  std::optional<std::string> version, platform;
  bool connected = true;
};
// The answering node first (no platform, connected), then its peers in the reply's order.
std::vector<ClusterUpdateNode> cluster_update_nodes(const ClusterInfo& cluster);
// The version of the first daemon artifact for the node's platform, else the release's.
std::string node_target_version(const update::VerifiedManifest& manifest, const ClusterUpdateNode& node);
// "NAME (vX): verdict" against the target release.
std::string node_update_line(const ClusterUpdateNode& node, std::string_view target);
// The node with that id, else the one whose name matches it ignoring ASCII case; an error
// listing the names when none does, or the ids when several do.
Result<ClusterUpdateNode> resolve_cluster_node(const std::vector<ClusterUpdateNode>& nodes, std::string_view wanted);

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
