/*
 * Brings a loaded configuration up to date by editing the DaemonConfig in memory and, for the
 * notes vault, by moving its folder on disk as well. The steps that change the configuration
 * report it by returning true, and a step whose old shape is absent leaves it alone.
 * migrate_notes_to_vaults settles the vault list first and only then places the folder, since both
 * folder steps look the vault up in that list. For paths, a CutoverRecord is built from a
 * completed migration and handed to repoint_moved_paths, which tests each stored path through
 * map_moved_path. The only state kept between calls is the set of folders whose failed move was
 * already reported.
 */
#include "daemon/config/file/migrations.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "daemon/config/defaults.hpp"
#include "daemon/config/former_names.hpp"
#include "daemon/config/release_addresses.hpp"
#include "daemon/config/vault_paths.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/migration/leftovers.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config::migrate");
  return l;
}

constexpr std::uint64_t kMinSyncIntervalSecs = 60;

// The two lists earlier releases wrote as the built-in detection rules.
const std::vector<AgentDetectionPattern>& former_list_a() {
  static const std::vector<AgentDetectionPattern> l{{"claude", R"(^\s*[\x{2800}-\x{28FF}])"},
                                                    {"codex", R"(^\s*[\x{2800}-\x{28FF}])"}};
  return l;
}
// Differs from the first list only in the "claude" pattern.
const std::vector<AgentDetectionPattern>& former_list_b() {
  static const std::vector<AgentDetectionPattern> l{{"claude", R"(^\s*[\x{25D0}\x{25D1}])"},
                                                    {"codex", R"(^\s*[\x{2800}-\x{28FF}])"}};
  return l;
}

// The link itself is examined, so a dangling link counts as existing. A path that cannot be
// examined counts as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Whether `root` is a whole-component prefix of `path`; the rest in `tail`.
bool under_root(const fs::path& path, const fs::path& root, fs::path& tail) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    // Whole components are compared, not characters: /a/bc is not under /a/b, because "bc" differs
    // from "b".
    if (p == path.end() || *p != *r) return false;
  }
  // Here p stands at the first component below the root, so the tail stays empty when path and
  // root are the same.
  tail.clear();
  for (; p != path.end(); ++p) tail /= *p;
  return true;
}

bool repoint(std::string& value, const CutoverRecord& record) {
  auto moved = map_moved_path(record, value);
  if (!moved) return false;
  log().info("repointing a path the layout cutover moved", {daemon::kv("from", value), daemon::kv("to", *moved)});
  value = *moved;
  return true;
}

bool repoint(std::optional<std::string>& value, const CutoverRecord& record) {
  return value && repoint(*value, record);
}

// Former vault folders whose failed move was already reported, for the life of the process.
std::mutex g_reported_mutex;
std::set<fs::path> g_reported;

// True only for the first call with a given folder. The lock makes the test and the insertion one
// step, so two threads cannot both be told to warn.
bool first_report(const fs::path& from) {
  std::lock_guard lock(g_reported_mutex);
  return g_reported.insert(from).second;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The pointer reaches into config.vaults, so adding or removing a vault invalidates it; null when
// no vault has the id "notes".
VaultSection* notes_vault(DaemonConfig& config) {
  auto it = std::find_if(config.vaults.begin(), config.vaults.end(), [](const VaultSection& v) { return v.id == "notes"; });
  return it == config.vaults.end() ? nullptr : &*it;
}

// The former product kept the vault in ~user/.zaph/notes.
void move_former_vault_folder(DaemonConfig& config) {
  VaultSection* vault = notes_vault(config);
  // Only a vault with a named user and no folder of its own qualifies: the user gives the home to
  // search, and an explicit local_dir is respected.
  if (!vault || (vault->local_dir && !vault->local_dir->empty()) || !vault->user || vault->user->empty()) return;
  auto home = find_os_user_home(*vault->user);
  if (!home) return;
  fs::path from = *home / ".zaph" / "notes";
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return;
  auto to = notes_vaults_dir(*vault);
  if (!to) return;
  auto moved = move_notes_folder(from, *to);
  if (!moved) {
    if (first_report(from))
      log().warn("notes: could not move the old vault; move it by hand",
                 {daemon::kv("from", from), daemon::kv("to", *to), daemon::kv("error", moved.error().to_string())});
    else
      log().debug("notes: old vault still not moved", {daemon::kv("from", from), daemon::kv("error", moved.error().to_string())});
    return;
  }
  // The move is logged only once the old folder is really gone, as a successful result alone does
  // not show that.
  if (!fs::exists(from, ec)) log().info("notes: moved vault to the Wendro folder", {daemon::kv("from", from), daemon::kv("to", *to)});
}

// Once: the default vault moves into the default session user's home.
bool root_vault_in_session_home(DaemonConfig& config) {
  // Without a session user the flag stays unset, so the step is still open when one is configured
  // later.
  if (config.notes_vault_seeded || !config.default_session_user || config.default_session_user->empty()) return false;
  VaultSection* vault = notes_vault(config);
  if (!vault || (vault->user && !vault->user->empty()) || (vault->local_dir && !vault->local_dir->empty())) {
    // Nothing to move, or the vault already has an owner or folder: the step is marked done, and
    // true gets the flag written back.
    config.notes_vault_seeded = true;
    return true;
  }
  // An account whose home folder does not exist (nobody's /nonexistent) gets no vault there:
  // making one, as root, would create that home, owned by root, and the account could then not
  // enter its own home. The vault stays in place, and the step runs again at a later start.
  std::error_code ec;
  if (auto home = find_os_user_home(*config.default_session_user); home && !fs::is_directory(*home, ec)) return false;
  // The destination is worked out on a copy, so a failed move leaves the configured vault as it
  // was.
  VaultSection rooted = *vault;
  rooted.user = config.default_session_user;
  auto from = notes_vaults_dir(*vault);
  auto to = notes_vaults_dir(rooted);
  if (from && to && !same_components(*from, *to)) {
    auto moved = move_notes_folder(*from, *to);
    if (!moved) {
      log().warn("notes: could not move the vault into the session user's home; keeping it in place",
                 {daemon::kv("from", *from), daemon::kv("to", *to), daemon::kv("error", moved.error().to_string())});
      // The flag is still unset here, so a later run tries the move again.
      return false;
    }
    log().info("notes: vault rooted in the session user's home",
               {daemon::kv("to", *to), daemon::kv("user", *config.default_session_user)});
  }
  // Set only after the folder has moved; set earlier, the configuration would point at a home that
  // does not hold the notes yet.
  vault->user = config.default_session_user;
  config.notes_vault_seeded = true;
  return true;
}

}  // namespace

VaultSection default_notes_vault() {
  VaultSection v;
  v.id = "notes";
  v.name = "Notes";
  return v;
}

bool migrate_notes_to_vaults(DaemonConfig& config) {
  bool changed = false;
  if (config.notes) {
    LegacyNotesSection legacy = std::move(*config.notes);
    config.notes.reset();
    changed = true;
    if (config.vaults.empty()) {
      VaultSection v = std::move(legacy.vault);
      v.id = "notes";
      v.name = "Notes";
      v.nodes.clear();
      // Raises a short interval to the minimum: 30 becomes 60, while 300 stays 300.
      v.sync_interval_secs = std::max(v.sync_interval_secs, kMinSyncIntervalSecs);
      config.vaults.push_back(std::move(v));
      config.vaults_updated_at = legacy.updated_at;
      log().info("notes: moved the [notes] section into [[vaults]] as \"Notes\"");
    } else {
      log().warn("config has both [notes] and [[vaults]]; dropping the old [notes] section");
    }
  }
  // An empty list with a non-zero timestamp was emptied on purpose or by an update, so the default
  // vault is not brought back.
  if (config.vaults.empty() && config.vaults_updated_at == 0) {
    config.vaults.push_back(default_notes_vault());
    changed = true;
  }
  // Changes folders only, never the configuration, hence no result to add to `changed`. It runs
  // before the next step, so a vault that gets its user there has its former folder looked for on
  // the next run.
  move_former_vault_folder(config);
  changed |= root_vault_in_session_home(config);
  return changed;
}

bool retire_update_channel(DaemonConfig& config, std::int64_t now_ms) {
  if (!config.update || !config.update->channel) return false;
  std::string channel = std::move(*config.update->channel);
  config.update->channel.reset();
  // A non-zero updated_at means the cluster features were already set, and that choice outranks
  // the old channel.
  if (channel == "unstable" && (!config.cluster_features || config.cluster_features->updated_at == 0)) {
    log().info("update channel 'unstable' retired: enabling early access");
    ClusterFeatureConfig features = config.cluster_features.value_or(ClusterFeatureConfig{});
    features.early_access = true;
    // The stamp marks the features as set; the other feature values are carried over.
    features.updated_at = now_ms;
    config.cluster_features = std::move(features);
  } else {
    log().info("update channel retired: following the stable track", {daemon::kv("channel", channel)});
  }
  return true;
}

bool retire_manifest_url(DaemonConfig& config) {
  if (!config.update || !config.update->manifest_url || !is_retired_manifest_url(*config.update->manifest_url))
    return false;
  log().info("update manifest URL retired: following the release track", {daemon::kv("url", *config.update->manifest_url)});
  config.update->manifest_url = default_manifest_url();
  return true;
}

RemoteUpdateSettings remote_update_settings(const UpdateSection& u) {
  // Filled by position, so the order here must follow the member order of RemoteUpdateSettings.
  return {u.manifest_url, u.token, u.auto_check, u.interval_secs, u.auto_install, u.fetch_flags, u.flags_interval_secs};
}

UpdateSection update_section_from_remote(const RemoteUpdateSettings& r) {
  UpdateSection u;
  u.manifest_url = r.manifest_url;
  if (u.manifest_url && is_retired_manifest_url(*u.manifest_url)) u.manifest_url = default_manifest_url();
  u.token = r.token;
  u.auto_check = r.auto_check;
  u.interval_secs = r.interval_secs;
  u.auto_install = r.auto_install;
  u.fetch_flags = r.fetch_flags;
  u.flags_interval_secs = r.flags_interval_secs;
  return u;
}

bool replace_old_agent_detection_rules(DaemonConfig& config) {
  if (!config.notifications) return false;
  auto& rules = config.notifications->agent_detection;
  // Only an exact match, order included, is replaced; a list with one edited, added or removed
  // rule is kept as the user's own.
  if (rules != former_list_a() && rules != former_list_b()) return false;
  log().info("agent detection rules were an old default list: using the current built-in rules");
  rules = default_agent_detection_patterns();
  return true;
}

CutoverRecord cutover_record_of(const migration::CompletedMigrationDirs& dirs) {
  CutoverRecord record;
  record.roots = {{dirs.old_config_dir, dirs.new_config_dir}, {dirs.old_data_dir, dirs.new_data_dir}};
  record.former_config_dir = dirs.old_config_dir;
  record.config_dir = dirs.new_config_dir;
  return record;
}

std::optional<CutoverRecord> read_cutover_record(const fs::path& data_dir) {
  auto dirs = migration::read_completed_migration(data_dir);
  if (!dirs) return std::nullopt;
  return cutover_record_of(*dirs);
}

std::optional<std::string> map_moved_path(const CutoverRecord& record, const fs::path& path) {
  // A path that still exists is left alone, even under a former root.
  if (exists_no_follow(path)) return std::nullopt;
  for (const auto& [former, current] : record.roots) {
    // With equal roots the rebuilt path would be the one just found missing.
    if (former == current) continue;
    fs::path tail;
    if (!under_root(path, former, tail)) continue;
    // With roots /old and /new, /old/tls/key.pem has the tail tls/key.pem and becomes
    // /new/tls/key.pem. An empty tail is handled apart because joining it would add a trailing
    // separator.
    fs::path rebuilt = tail.empty() ? current : current / tail;
    // A rebuilt path that does not exist is not returned; the next root pair is tried, and with
    // none left the stored value stays.
    if (exists_no_follow(rebuilt)) return rebuilt.string();
  }
  return std::nullopt;
}

bool repoint_moved_paths(DaemonConfig& config, const CutoverRecord& record) {
  bool changed = false;
  // `|=` does not short-circuit, so every path is still checked after an earlier one has changed.
  changed |= repoint(config.tls_cert, record);
  changed |= repoint(config.tls_key, record);
  changed |= repoint(config.audit_log_path, record);
  changed |= repoint(config.default_working_dir, record);
  for (auto& vault : config.vaults) changed |= repoint(vault.local_dir, record);
  for (auto& dir : config.trusted_dirs) changed |= repoint(dir, record);
  return changed;
}

}  // namespace wendro::config
