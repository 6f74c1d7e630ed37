/*
 * Works out whether each catalogue flag is on and publishes the result as a versioned snapshot.
 * The setters change part of the inputs under inputs_mutex_ and call republish, which resolves the
 * whole catalogue again and replaces the snapshot if it differs. Readers of flags take a shared
 * lock on the snapshot, so they don't wait for a resolution in progress. The last accepted signed
 * document sits apart under its own mutex: storing it changes no flag until set_remote_flags is
 * called.
 */
#include "daemon/flags/features.hpp"

#include <algorithm>
#include <array>

#include "daemon/config/release_addresses.hpp"

namespace wendro::config {

namespace {

// Indexed by the numeric value of KnownFeature, so both lists must keep the same order: chat_voice
// is 7 and picks "chat.voice".
constexpr std::array<std::string_view, 12> kKnownIds{
    "team.members",   "app.multi_profile",  "reports.reply_live", "tasks.agent_executor",
    "tasks.failover", "factory.card_journal", "workspace.layouts", "chat.voice",
    "factory.goals",  "factory.share",      "factory.evidence",   "factory.step_run",
};

// Drops overrides whose id the catalogue lacks. They stay in inputs_, but the published settings,
// and so the change check in republish, don't see them.
ClusterFeatureConfig keep_known_overrides(const ClusterFeatureConfig& c, std::span<const FeatureSpec> catalog) {
  ClusterFeatureConfig out{c.early_access, {}, c.updated_at};
  for (const auto& [id, on] : c.overrides)
    if (std::any_of(catalog.begin(), catalog.end(), [&](const FeatureSpec& s) { return s.id == id; }))
      out.overrides.emplace(id, on);
  return out;
}

}  // namespace

std::string_view known_feature_id(KnownFeature f) { return kKnownIds[static_cast<std::size_t>(f)]; }

// The first branch that applies decides: node override, cluster override, remote off, early
// access, remote on, then default, beta or rollout. So an override beats a remote off, while early
// access does not.
std::vector<ResolvedFeature> resolve_features(std::span<const FeatureSpec> catalog, const FeatureInputs& in) {
  using Kind = update::RemoteFlagState::Kind;
  std::vector<ResolvedFeature> out;
  out.reserve(catalog.size());
  for (const FeatureSpec& spec : catalog) {
    std::string id(spec.id);
    ResolvedFeature r{id, false, FeatureSource::Default, std::nullopt};
    if (in.remote)
      if (auto it = in.remote->find(id); it != in.remote->end()) r.remote = it->second;
    auto node = in.node_overrides.find(id);
    auto cluster = in.cluster.overrides.find(id);
    // A node override for a cluster-scoped flag is passed over, and the cluster's setting is
    // looked at next.
    if (spec.scope != FeatureScope::Cluster && node != in.node_overrides.end()) {
      r.enabled = node->second;
      r.source = FeatureSource::Node;
    } else if (cluster != in.cluster.overrides.end()) {
      r.enabled = cluster->second;
      r.source = FeatureSource::Cluster;
    } else if (r.remote && r.remote->kind == Kind::off) {
      r.source = FeatureSource::Remote;
    } else if (in.cluster.early_access) {
      r.enabled = true;
      r.source = FeatureSource::EarlyAccess;
    } else if (r.remote && r.remote->kind == Kind::on) {
      r.enabled = true;
      r.source = FeatureSource::Remote;
    } else if (!r.remote) {
      r.enabled = spec.default_state == FeatureDefault::On;
    } else if (r.remote->kind == Kind::beta) {
      // Early access was handled above, so here beta leaves the flag off.
      r.source = FeatureSource::Remote;
    } else {
      // The comparison is strict: with percent 30, bucket 29 is on and bucket 30 is off.
      r.enabled = rollout_bucket(in.rollout_identity, id) < r.remote->percent;
      r.source = FeatureSource::Remote;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string rollout_identity(const DaemonConfig& config, std::string_view install_id) {
  if (config.cluster && !config.cluster->cluster_token.empty()) return config.cluster->cluster_token;
  return std::string(install_id);
}

FeatureService::FeatureService(FeatureInputs inputs, std::string install_id)
    : inputs_(std::move(inputs)), install_id_(std::move(install_id)) {
  std::lock_guard lock(inputs_mutex_);
  snapshot_ = {resolve_features(feature_catalog(), inputs_), keep_known_overrides(inputs_.cluster, feature_catalog())};
}

void FeatureService::republish() {
  FeatureSnapshot next{resolve_features(feature_catalog(), inputs_),
                       keep_known_overrides(inputs_.cluster, feature_catalog())};
  std::uint64_t version = 0;
  {
    std::unique_lock lock(snapshot_mutex_);
    if (next == snapshot_) return;
    snapshot_ = std::move(next);
    version = ++version_;
  }
  {
    // A waiter checks the version under wake_mutex_, so taking it here keeps the notification from
    // falling between that check and the sleep. snapshot_mutex_ must be released first, because
    // wait_for_change takes wake_mutex_ and then snapshot_mutex_.
    std::lock_guard wake(wake_mutex_);
    changed_.notify_all();
  }
  // The caller still holds inputs_mutex_, so versions are sent in rising order.
  changes_.send(version);
}

void FeatureService::set_remote_flags(std::optional<update::RemoteFlags> remote) {
  std::lock_guard lock(inputs_mutex_);
  inputs_.remote = std::move(remote);
  republish();
}

void FeatureService::set_cluster_features(ClusterFeatureConfig cluster) {
  std::lock_guard lock(inputs_mutex_);
  inputs_.cluster = std::move(cluster);
  republish();
}

void FeatureService::reconfigure_features(const DaemonConfig& config) {
  std::lock_guard lock(inputs_mutex_);
  inputs_.rollout_identity = rollout_identity(config, install_id_);
  inputs_.node_overrides = config.features;
  republish();
}

bool FeatureService::feature_enabled(KnownFeature f) const { return feature_enabled(known_feature_id(f)); }

bool FeatureService::feature_enabled(std::string_view id) const {
  std::shared_lock lock(snapshot_mutex_);
  for (const auto& f : snapshot_.flags)
    if (f.id == id) return f.enabled;
  return false;
}

ClusterFeatureConfig FeatureService::cluster_feature_settings() const {
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_.cluster;
}

std::optional<update::RemoteFlags> FeatureService::current_remote_flags() const {
  std::lock_guard lock(inputs_mutex_);
  return inputs_.remote;
}

std::optional<AcceptedFlags> FeatureService::accepted() const {
  std::lock_guard lock(accepted_mutex_);
  return accepted_;
}

std::optional<update::RemoteFlags> FeatureService::accepted_remote_flags() const {
  std::lock_guard lock(accepted_mutex_);
  if (!accepted_) return std::nullopt;
  return accepted_->flags;
}

void FeatureService::set_accepted(AcceptedFlags accepted) {
  std::lock_guard lock(accepted_mutex_);
  accepted_ = std::move(accepted);
}

FeatureSnapshot FeatureService::snapshot() const {
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_;
}

std::uint64_t FeatureService::version() const {
  std::shared_lock lock(snapshot_mutex_);
  return version_;
}

// On a time-out the result can still equal `seen`, so the caller must compare.
std::uint64_t FeatureService::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock wake(wake_mutex_);
  changed_.wait_for(wake, timeout, [&] { return version() > seen; });
  return version();
}

}  // namespace wendro::config
