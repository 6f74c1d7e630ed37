#pragma once
// Feature flags: the built-in catalogue, the resolution of each flag from node overrides,
// cluster settings, the signed remote document and the catalogue default, and the service that
// holds those inputs and publishes a snapshot whenever the resolved flags change.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "protocol/feature/feature_spec.hpp"
#include "protocol/update/feature_flags.hpp"
#include "util/update/remote_flags.hpp"

namespace wendro::config {

// The flags the daemon itself tests.
enum class KnownFeature : std::uint8_t {
  team_members,
  app_multi_profile,
  reports_reply_live,
  tasks_agent_executor,
  tasks_failover,
  factory_card_journal,
  workspace_layouts,
  chat_voice,
  factory_goals,
  factory_share,
  factory_evidence,
  factory_step_run,
};
std::string_view known_feature_id(KnownFeature f);

// The daemon's form of the protocol's ResolvedFeature: the remote state stays in the form the
// signed flags document is read and checked in (util/update), with equality for change checks.
struct ResolvedFeature {
  std::string id;
  bool enabled = false;
  FeatureSource source = FeatureSource::Default;
  std::optional<update::RemoteFlagState> remote;
  bool operator==(const ResolvedFeature&) const = default;
};

struct FeatureSnapshot {
  std::vector<ResolvedFeature> flags;  // one per catalogue entry, in catalogue order
  ClusterFeatureConfig cluster;        // overrides limited to catalogue ids
  bool operator==(const FeatureSnapshot&) const = default;
};

struct FeatureInputs {
  std::optional<update::RemoteFlags> remote;
  std::string rollout_identity;
  ClusterFeatureConfig cluster;
  std::map<std::string, bool> node_overrides;
};

std::vector<ResolvedFeature> resolve_features(std::span<const FeatureSpec> catalog, const FeatureInputs& inputs);

// The cluster token when the configuration has a non-empty one, else the install id.
std::string rollout_identity(const DaemonConfig& config, std::string_view install_id);

// The last signed flags document accepted.
struct AcceptedFlags {
  std::string key_id;
  std::uint64_t issued_at = 0;
  update::RemoteFlags flags;
  bool operator==(const AcceptedFlags&) const = default;
};

class FeatureService final : public FeatureReconfigure {
 public:
  FeatureService(FeatureInputs inputs, std::string install_id);

  void set_remote_flags(std::optional<update::RemoteFlags> remote);
  void set_cluster_features(ClusterFeatureConfig cluster);
  void reconfigure_features(const DaemonConfig& config) override;

  bool feature_enabled(KnownFeature f) const;
  bool feature_enabled(std::string_view id) const;
  ClusterFeatureConfig cluster_feature_settings() const;
  std::optional<update::RemoteFlags> current_remote_flags() const;

  std::optional<AcceptedFlags> accepted() const;
  std::optional<update::RemoteFlags> accepted_remote_flags() const;
  void set_accepted(AcceptedFlags accepted);

  const std::string& install_id() const { return install_id_; }

  // The latest snapshot and its version; the version grows only when the snapshot changes.
  FeatureSnapshot snapshot() const;
  std::uint64_t version() const;
  // Blocks until the version passes `seen` (or the timeout), returning the version then.
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // The new version after each change, for those that wait asynchronously (client
  // connections); only the newest matters, so a reader that lags loses nothing it needs.
  const daemon::Broadcast<std::uint64_t>& changes() const { return changes_; }

 private:
  void republish();  // with inputs_mutex_ held

  mutable std::mutex inputs_mutex_;
  FeatureInputs inputs_;
  const std::string install_id_;

  mutable std::mutex accepted_mutex_;
  std::optional<AcceptedFlags> accepted_;

  mutable std::shared_mutex snapshot_mutex_;
  mutable std::mutex wake_mutex_;
  mutable std::condition_variable_any changed_;
  FeatureSnapshot snapshot_;
  std::uint64_t version_ = 0;
  daemon::Broadcast<std::uint64_t> changes_{"feature_flags", 4};
};

}  // namespace wendro::config
