/*
 * Compares change times to decide how a peer's vault list is merged: an older list is ignored, one
 * of the same time may just fill in missing storage settings, and a newer one rebuilds the local
 * list. The rebuild goes into a separate vector that replaces the configured one at the end, so
 * pointers from find_local stay valid while it runs. The other functions answer, from the same
 * configuration and this node's id, which vaults belong here and what a peer is sent.
 */
#include "daemon/notes/vault_sync.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/notes/vault_records.hpp"

namespace wendro::config {

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config::vaults");
  return l;
}

// An empty id still fits a vault without a node list, because in_scope accepts the empty list
// before it compares ids.
std::string this_node(const DaemonConfig& config) {
  return config.cluster && config.cluster->node_id ? config.cluster->node_id->to_string() : std::string();
}

bool lists(const std::vector<std::string>& nodes, std::string_view id) {
  return std::find(nodes.begin(), nodes.end(), id) != nodes.end();
}

bool in_scope(const std::vector<std::string>& nodes, std::string_view id) { return nodes.empty() || lists(nodes, id); }

// Judged by the node list held here, not the received one, so a sender cannot enter the scope by
// naming itself in the same message. With local nodes {A, B} on A, a change from C is refused and
// one from B accepted; an empty list protects nothing.
bool is_protected(const VaultSection& local, std::string_view me, std::string_view from) {
  return lists(local.nodes, me) && !lists(local.nodes, from);
}

bool has_s3(const VaultSection& v) { return v.bucket || v.access_key || v.secret_key; }

// Applying a config with absent values clears the fields; the interval is carried over because it
// would otherwise be replaced by the default one.
void clear_vault_s3(VaultSection& v) {
  VaultS3Config none;
  none.sync_interval_secs = v.sync_interval_secs;
  apply_vault_s3_config(v, none);
}

VaultSection* find_local(std::vector<VaultSection>& vaults, std::string_view id) {
  auto it = std::find_if(vaults.begin(), vaults.end(), [&](const VaultSection& v) { return v.id == id; });
  return it == vaults.end() ? nullptr : &*it;
}

}  // namespace

SharedVaults shared_vaults_for_peer(const DaemonConfig& config, std::string_view peer_id) {
  SharedVaults out{.vaults = {}, .updated_at = config.vaults_updated_at};
  const std::string me = this_node(config);
  for (const auto& vault : config.vaults) out.vaults.push_back(shared_vault_config_for_peer(vault, me, peer_id));
  return out;
}

bool apply_shared_vaults(DaemonConfig& config, const SharedVaults& received, std::string_view from) {
  const std::string me = this_node(config);
  if (received.updated_at < config.vaults_updated_at) return false;

  // Same change time: both sides hold the same edit, but one may lack the storage settings.
  // Settings already present here are left alone, so receiving the list again reports no change.
  if (received.updated_at == config.vaults_updated_at) {
    bool changed = false;
    for (const auto& r : received.vaults) {
      if (!r.s3 || !r.s3->bucket || !in_scope(r.nodes, me)) continue;
      VaultSection* local = find_local(config.vaults, r.id);
      if (!local || is_protected(*local, me, from) || has_s3(*local)) continue;
      apply_vault_s3_config(*local, *r.s3);
      changed = true;
    }
    return changed;
  }

  std::vector<VaultSection> next;
  for (const auto& r : received.vaults) {
    VaultSection* local = find_local(config.vaults, r.id);
    if (local && is_protected(*local, me, from)) {
      log().warn("notes: ignoring a change to a vault from a node outside its scope",
                 {daemon::kv("vault", local->id), daemon::kv("from", from)});
      next.push_back(*local);
      continue;
    }
    VaultSection v;
    if (local) {
      // Starting from the local copy keeps what the shared record does not carry, such as the
      // folder and the user.
      v = *local;
    } else {
      v.id = r.id;
      if (config.default_session_user && !config.default_session_user->empty()) v.user = config.default_session_user;
    }
    v.name = r.name;
    v.nodes = r.nodes;
    // A vault that no longer includes this node loses its keys here. If it does include this node
    // but came without storage settings, those held here stay.
    if (!in_scope(r.nodes, me)) clear_vault_s3(v);
    else if (r.s3) apply_vault_s3_config(v, *r.s3);
    next.push_back(std::move(v));
  }
  // Vaults absent from the newer list are dropped, except protected ones, which are appended after
  // the received ones.
  for (const auto& local : config.vaults) {
    bool kept = std::any_of(next.begin(), next.end(), [&](const VaultSection& v) { return v.id == local.id; });
    if (kept) continue;
    if (is_protected(local, me, from)) {
      log().warn("notes: ignoring removal of a vault by a node outside its scope",
                 {daemon::kv("vault", local.id), daemon::kv("from", from)});
      next.push_back(local);
    }
  }
  config.vaults = std::move(next);
  config.vaults_updated_at = received.updated_at;
  return true;
}

bool strip_out_of_scope_vault_s3(DaemonConfig& config) {
  const std::string me = this_node(config);
  bool changed = false;
  for (auto& v : config.vaults) {
    if (allow_list_permits(v, me) || !has_s3(v)) continue;
    clear_vault_s3(v);
    changed = true;
  }
  return changed;
}

bool vault_kept_on_this_node(const DaemonConfig& config, const VaultSection& vault) {
  return allow_list_permits(vault, this_node(config));
}

// The pointers last until config.vaults is changed; a merge of a newer list replaces that vector.
std::vector<const VaultSection*> vaults_on_this_node(const DaemonConfig& config) {
  const std::string me = this_node(config);
  std::vector<const VaultSection*> out;
  for (const auto& vault : config.vaults)
    if (allow_list_permits(vault, me)) out.push_back(&vault);
  return out;
}

const VaultSection* find_vault(const DaemonConfig& config, std::string_view id) {
  auto it = std::find_if(config.vaults.begin(), config.vaults.end(), [&](const VaultSection& v) { return v.id == id; });
  return it == config.vaults.end() ? nullptr : &*it;
}

}  // namespace wendro::config
