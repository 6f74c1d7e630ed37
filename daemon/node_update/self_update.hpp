#pragma once
// Updating this node from a signed release manifest: fetch and verify the manifest, take this
// platform's daemon and client pair of one version (never older than the running one),
// download both with their signed size and SHA-256 checked, write the daemon beside the
// running executable as "<exe>.new" and the client into its client slot, take the pre-update
// copy of the store, optionally refresh the other builds, then either restart into it (after
// 500 ms, so the acknowledgement leaves first) or keep it staged for a commit. Every failure
// clears the update flag and removes the staged daemon, so the next attempt starts clean.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/fwd.hpp"
#include "daemon/node_update/update_state.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/update/remote_update_settings.hpp"
#include "util/error.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::daemon::node_update {

namespace fs = std::filesystem;

// One node's activity as the idle check reads it (the record peers announce).
using NodeActivity = ::wendro::NodeActivity;
struct PeerActivity {
  std::optional<NodeActivity> activity;  // none: no report yet
  std::chrono::seconds age{0};
};

// What a cluster link offers the update requests. A standalone node has none; the cluster
// build hands one in.
class PeerUpdates {
 public:
  virtual ~PeerUpdates() = default;
  struct Peer {
    std::string node_id;
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> platform;
    bool online = false;
  };
  virtual std::optional<std::string> own_node_id() const = 0;
  virtual std::vector<Peer> peers() const = 0;
  virtual void sync_settings(const RemoteUpdateSettings& settings) = 0;
  // Asks a peer to stage (and, unless deferred, restart into) the release; its acknowledgement,
  // or none when an update or relay already running for that node answers instead.
  virtual boost::asio::awaitable<std::optional<Result<std::string>>> self_update_on(
      std::string node_id, std::string manifest_url, std::optional<std::string> token, bool refresh_artifacts,
      bool defer_restart) = 0;
  // Tells a staged peer to restart into its stage; the send's outcome (not retried).
  virtual boost::asio::awaitable<Result<void>> commit_on(std::string node_id) = 0;
  // Tells every peer how busy this node is, and what each peer last told (with its age).
  virtual void announce_activity(const NodeActivity& activity) = 0;
  virtual std::vector<PeerActivity> peer_activity_snapshot() const = 0;
  // Marks a peer as updating in this node's status (its `update_in_progress`) while a cluster
  // update run stages and restarts it.
  virtual void mark_updating(const std::string& node_id, bool updating) {
    (void)node_id;
    (void)updating;
  }
};

// The swap start-up performs once the node has stopped serving.
struct SwapOrder {
  StagedUpdate staged;
};

struct NodeUpdateServices {
  std::shared_ptr<UpdateState> state = std::make_shared<UpdateState>();
  std::shared_ptr<config::SharedConfig> config;
  fs::path config_path;
  boost::asio::thread_pool* blocking = nullptr;
  boost::asio::any_io_executor tasks;  // where the update tasks run (they outlive a connection)
  // Stops serving and swaps in the staged build (start-up's drain and restart).
  std::function<void(SwapOrder)> restart_into;
  // The pre-update copy of the store and configuration; never fails the update.
  std::function<void(std::string_view target_version)> pre_update_snapshot;
  std::shared_ptr<PeerUpdates> peers;  // none: standalone
  // Stages the former layout's rollback backup, which must be in place before an update
  // replaces a build running under the former daemon's name; none: nothing to stage.
  std::function<Result<void>()> rollback_backup_ready;
  // An audit entry (event, detail) with no peer address.
  std::function<void(std::string_view event, std::string_view detail)> audit;
  bool app_managed = false;
  std::string running_version;
  std::string platform;
  fs::path exe;  // the running executable
  std::chrono::milliseconds restart_delay{500};
};

// Refused while another update runs or waits; callers stay silent (that one acknowledges).
struct UpdateAlreadyRunning {};

struct UpdateOutcome {
  std::optional<UpdateAlreadyRunning> already_running;
  Result<std::string> result = std::string();
};

// Blocking parts and the flow; `defer_restart` keeps the stage for a commit.
boost::asio::awaitable<UpdateOutcome> remote_self_update(std::shared_ptr<const NodeUpdateServices> services,
                                                         std::string manifest_url, std::optional<std::string> token,
                                                         bool refresh_artifacts, bool defer_restart);

// The request's address and token, else the configured ones.
Result<std::pair<std::string, std::optional<std::string>>> resolve_update_source(
    const NodeUpdateServices& services, std::optional<std::string> manifest_url, std::optional<std::string> token);

// Writes the daemon build as "<exe>.new": refused when the folder is writable by other
// accounts; a leftover from an interrupted update is removed first; created exclusively,
// never through a link, synced. A failed write removes what it wrote.
Result<fs::path> write_staged_daemon(const fs::path& exe, std::string_view bytes);

// The own update as a task: its acknowledgement goes to every client, or, when another update
// already runs, only a log line (that one acknowledges).
boost::asio::awaitable<void> run_remote_self_update(std::shared_ptr<const NodeUpdateServices> services, std::string manifest_url,
                                                    std::optional<std::string> token, bool refresh_artifacts);
// Starts `run_remote_self_update` on the update tasks' executor; returns at once.
void start_daemon_self_update(std::shared_ptr<const NodeUpdateServices> services, std::string manifest_url,
                            std::optional<std::string> token, bool refresh_artifacts);
// The relay request: this node's own update when it is the target (or standalone), else the
// target's acknowledgement through the cluster link; returns at once.
void relay_self_update_task(std::shared_ptr<const NodeUpdateServices> services, std::string target_node_id,
                            std::optional<std::string> manifest_url, std::optional<std::string> token,
                            bool refresh_artifacts);

// Who gets which release in a cluster update, and why the others are left out.
struct ClusterUpdatePlan {
  struct Target {
    PeerUpdates::Peer peer;
    std::string version;
  };
  std::vector<Target> peers;        // to stage, in the peer list's order
  std::optional<std::string> own;   // this node's target version
  std::size_t current = 0, offline = 0, unknown = 0, no_release = 0;
};
// The daemon-and-client release version of a platform; none when the manifest has none.
using ReleaseForPlatform = std::function<std::optional<std::string>(const std::string& platform)>;
// Peers lacking a version or platform are unknown; without a release, no_release; at or above
// it, current; needing it but not linked, offline. `node_ids` narrows the peers to update and
// drops this node's target when its id is not listed.
ClusterUpdatePlan plan_cluster_update(const std::vector<PeerUpdates::Peer>& peers, const std::optional<std::string>& own_id,
                                      const std::string& own_platform, std::string_view running_version,
                                      const ReleaseForPlatform& release_for,
                                      const std::optional<std::vector<std::string>>& node_ids);
// One note per non-zero count: offline, unknown, then no release.
std::vector<std::string> update_skip_notes(const ClusterUpdatePlan& plan);

// Every selected node stages with its restart deferred, in parallel; then each staged peer is
// told to restart, this node last. Progress goes out as acknowledgements. Returns at once.
void start_cluster_update(std::shared_ptr<const NodeUpdateServices> services, std::optional<std::string> manifest_url,
                          std::optional<std::string> token, bool refresh_artifacts,
                          std::optional<std::vector<std::string>> node_ids);
// The release version a platform's nodes would get: the daemon's, when the manifest has a
// daemon and a client of one version for it; none otherwise (logged at DEBUG).
std::optional<std::string> find_signed_release(const update::VerifiedManifest& manifest, const std::string& platform);

// The run once the manifest is fetched and verified: plan, announce, stage, commit.
boost::asio::awaitable<void> drive_cluster_update(std::shared_ptr<const NodeUpdateServices> services, std::string manifest_url,
                                                  std::optional<std::string> token, bool refresh_artifacts,
                                                  const update::VerifiedManifest& manifest,
                                                  std::optional<std::vector<std::string>> node_ids);

// Keeps a stage for its commit (the slot replaced) and starts its discard timer.
std::uint64_t record_staged_update(std::shared_ptr<const NodeUpdateServices> services, StagedUpdate staged);

// Hands the staged build to start-up's swap and restart.
void restart_into_staged_daemon(const NodeUpdateServices& services, StagedUpdate staged);
// Takes the staged update and restarts into it after the delay; fails when none waits.
Result<void> commit_staged_update(std::shared_ptr<const NodeUpdateServices> services);
// The discard rule, with the time passed in: removes the stage `seq` if still there.
bool discard_uncommitted_update(const NodeUpdateServices& services, std::uint64_t seq);

// The remote-update settings requests. A set is checked, stored, told to the peers and answered
// as received; a refused address or a failed save stores nothing and tells nobody.
RemoteUpdateSettings serve_get_remote_update_settings(const NodeUpdateServices& services);
Result<RemoteUpdateSettings> serve_set_remote_update_settings(const NodeUpdateServices& services, RemoteUpdateSettings settings);
// None absent or blank; else only https, or plain http to a loopback host.
Result<void> check_remote_update_settings(const RemoteUpdateSettings& settings);

// What the cluster bridge calls for a peer's messages: a peer's `self_update_from_url` is this
// node's update with the restart deferred when asked (none while another runs, which answers
// for itself); `commit_staged_update` above serves `commit_staged_update`; a peer's settings
// are stored without telling the peers again.
boost::asio::awaitable<std::optional<Result<std::string>>> serve_peer_self_update(
    std::shared_ptr<const NodeUpdateServices> services, std::string manifest_url, std::optional<std::string> token,
    bool refresh_artifacts, bool defer_restart);
Result<void> apply_synced_update_settings(const NodeUpdateServices& services, const RemoteUpdateSettings& settings);

// Removes a "<exe>.new" left by an update that was interrupted before its swap.
void sweep_interrupted_stage(const fs::path& exe);

}  // namespace wendro::daemon::node_update
