/*
 * Holds the node's in-memory view of its plugins and works out which of them serve an event, a
 * connector or an account, and with what program and environment. Installing and status reporting
 * change two separate maps, and lookups hand out copies, so a result stays usable after its entry
 * is replaced or removed. Installed plugins, statuses, hook slots and API grants each have their
 * own mutex, and no method holds two at once. The free functions at the end decide from their
 * arguments alone whether a record applies to a node and which account and program it uses.
 */
#include "daemon/plugins/registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/version.hpp"

namespace wendro::daemon::plugins {

namespace fs = std::filesystem;

// Without a node id, node_id_ is a default-constructed Uuid. logs_dir_ is built from the member
// data_dir_, not from the moved-from parameter; that works because data_dir_ is declared first and
// so is already set.
PluginRegistry::PluginRegistry(std::optional<Uuid> node_id, db::DatabaseHandle db,
                               std::shared_ptr<config::SharedConfig> config, fs::path data_dir)
    : node_id_(node_id.value_or(Uuid{})),
      db_(std::move(db)),
      config_(std::move(config)),
      data_dir_(std::move(data_dir)),
      logs_dir_(data_dir_ / "plugin-logs") {}

std::optional<std::string> PluginRegistry::default_session_user() const {
  if (!config_) return std::nullopt;
  auto snapshot = config_->snapshot();
  return snapshot ? snapshot->default_session_user : std::nullopt;
}

Result<fs::path> PluginRegistry::plugins_root(const std::optional<std::string>& account) const {
  if (!account) return data_dir_ / "plugins";
  // An empty account name is refused without a lookup; the daemon's own account is nullopt, not an
  // empty string. An unknown account and one without a home give the same error.
  auto found = account->empty() ? Result<platform::Account>(fail("no account")) : platform::lookup_account(*account);
  if (!found || found->home.empty()) return fail("cannot find the run-as account's home directory");
  return found->home / ".local" / "share" / "wendro" / "plugins";
}

Result<std::vector<PluginRecord>> PluginRegistry::load_plugin_records() const {
  if (!db_) return fail("no database on this node");
  auto rows = db::load_plugins(*db_);
  if (!rows) return failf("failed to load plugins: {}", rows.error().message());
  std::vector<PluginRecord> records;
  for (const auto& row : *rows) {
    auto record = rec::read<PluginRecord>(row);
    // One unreadable row fails the whole load, so a caller gets the full set or an error, never a
    // list with gaps.
    if (!record) return fail("failed to load plugins: invalid plugin record JSON");
    records.push_back(std::move(*record));
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return records;
}

Result<InstalledPlugin> PluginRegistry::get_enabled_plugin(const std::string& id) const {
  {
    std::shared_lock lock(installed_mutex_);
    if (auto it = installed_.find(id); it != installed_.end()) {
      if (!it->second.record.enabled) return failf("plugin '{}' is disabled", id);
      return it->second;
    }
  }
  // The block above has released installed_mutex_, so the two locks never nest. The status only
  // picks the message: a recorded install error is reported ahead of the plain not-installed text.
  std::lock_guard lock(status_mutex_);
  if (auto it = statuses_.find(id); it != statuses_.end() && it->second.error)
    return failf("plugin '{}' failed to install here: {}", id, *it->second.error);
  return failf("plugin '{}' is not installed on this node", id);
}

// An unknown or disabled plugin and an unknown connector all give nullopt; the reason from
// get_enabled_plugin is dropped.
std::optional<PluginTimeConnectorDef> PluginRegistry::find_time_connector(const std::string& plugin_id,
                                                                          const std::string& connector_id) const {
  auto plugin = get_enabled_plugin(plugin_id);
  if (!plugin) return std::nullopt;
  for (const auto& connector : plugin->record.manifest.time_connectors)
    if (connector.id == connector_id) return connector;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> PluginRegistry::list_mcp_plugins() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::shared_lock lock(installed_mutex_);
  for (const auto& [id, plugin] : installed_)
    if (plugin.record.enabled && plugin.record.manifest.mcp) out.emplace_back(id, plugin.dir.string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<PluginMcpServer> PluginRegistry::plugin_mcp_servers_for_account(std::string_view account) const {
  // A plugin with no run-as account runs as the daemon's own.
  const auto own = platform::current_account();
  auto runs_as = [&](const InstalledPlugin& plugin) {
    // If neither the run-as user nor the daemon's own account gives a name, user is empty and the
    // plugin matches no account, not even an empty one.
    const std::string user = plugin.run_as_user ? *plugin.run_as_user : own ? own->name : std::string();
    return !user.empty() && text::ascii_lower(user) == text::ascii_lower(account);
  };
  // Matches are copied under the lock and worked on after it, because plugin_environment can look
  // up an account and would otherwise hold up install and uninstall meanwhile.
  std::vector<InstalledPlugin> matching;
  {
    std::shared_lock lock(installed_mutex_);
    for (const auto& [id, plugin] : installed_)
      if (plugin.record.enabled && plugin.record.manifest.mcp && runs_as(plugin)) matching.push_back(plugin);
  }
  std::vector<PluginMcpServer> out;
  for (const auto& plugin : matching) {
    auto [program, args] = resolve_plugin_program(plugin.dir, plugin.record.manifest.mcp->run);
    auto env = plugin.record.manifest.mcp->env;
    // Written after the manifest's variables, so WENDRO_PLUGIN_ID and the other four win over
    // manifest entries of the same name.
    for (auto& [name, value] : plugin_environment(plugin)) env[name] = value;
    out.push_back({"wendro-plugin-" + plugin.record.id, std::move(program), std::move(args), std::move(env)});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::vector<std::pair<InstalledPlugin, std::vector<std::string>>> PluginRegistry::hooks_for(PluginEvent event) const {
  std::vector<std::pair<InstalledPlugin, std::vector<std::string>>> out;
  std::shared_lock lock(installed_mutex_);
  for (const auto& [id, plugin] : installed_) {
    if (!plugin.record.enabled) continue;
    // A plugin with two hooks for the event appears twice, once per run list.
    for (const auto& hook : plugin.record.manifest.hooks)
      if (hook.event == event) out.emplace_back(plugin, hook.run);
  }
  return out;
}

std::map<std::string, std::string> PluginRegistry::plugin_environment(const InstalledPlugin& plugin) const {
  auto root = plugins_root(plugin.run_as_user);
  // Only the path is worked out; nothing is created. With data folder /d, no run-as user and id x
  // it is /d/plugins/x/data. When the root cannot be found, it falls back to .data in the plugin's
  // own folder.
  const fs::path data = root ? *root / plugin.record.id / "data" : plugin.dir / ".data";
  return {{"WENDRO_NODE_ID", node_id_.to_string()},
          {"WENDRO_PLUGIN_DATA", data.string()},
          {"WENDRO_PLUGIN_DIR", plugin.dir.string()},
          {"WENDRO_PLUGIN_ID", plugin.record.id},
          {"WENDRO_VERSION", std::string(kVersion)}};
}

std::vector<PluginNodeStatus> PluginRegistry::list_plugin_statuses() const {
  std::lock_guard lock(status_mutex_);
  std::vector<PluginNodeStatus> out;
  for (const auto& [id, status] : statuses_) out.push_back(status);
  return out;
}

void PluginRegistry::set_plugin_status(PluginNodeStatus status) {
  std::lock_guard lock(status_mutex_);
  // try_emplace is given a copy, so status is still whole when the entry already exists. The
  // stored counters are then carried over, because the caller's values would undo hook runs
  // counted meanwhile.
  auto [it, fresh] = statuses_.try_emplace(status.plugin_id, status);
  if (fresh) return;
  status.hook_runs = it->second.hook_runs;
  status.hook_failures = it->second.hook_failures;
  status.hook_dropped = it->second.hook_dropped;
  it->second = std::move(status);
}

void PluginRegistry::remove_plugin_status(const std::string& id) {
  std::lock_guard lock(status_mutex_);
  statuses_.erase(id);
}

bool PluginRegistry::status_failed_with(const std::string& id, const std::string& error) const {
  std::lock_guard lock(status_mutex_);
  auto it = statuses_.find(id);
  return it != statuses_.end() && it->second.state == PluginInstallState::Failed && it->second.error == error;
}

void PluginRegistry::record_hook_run(const std::string& id, bool succeeded) {
  std::lock_guard lock(status_mutex_);
  auto it = statuses_.find(id);
  // A result for an id with no entry is dropped, so a late hook cannot bring back a removed
  // status.
  if (it == statuses_.end()) return;
  ++it->second.hook_runs;
  if (!succeeded) ++it->second.hook_failures;
}

void PluginRegistry::count_dropped_hook(const std::string& id) {
  std::lock_guard lock(status_mutex_);
  if (auto it = statuses_.find(id); it != statuses_.end()) ++it->second.hook_dropped;
}

void PluginRegistry::install(InstalledPlugin plugin) {
  std::unique_lock lock(installed_mutex_);
  installed_.insert_or_assign(plugin.record.id, std::move(plugin));
}

std::optional<InstalledPlugin> PluginRegistry::uninstall(const std::string& id) {
  std::unique_lock lock(installed_mutex_);
  auto it = installed_.find(id);
  if (it == installed_.end()) return std::nullopt;
  InstalledPlugin removed = std::move(it->second);
  installed_.erase(it);
  return removed;
}

bool PluginRegistry::try_take_hook_slot(const std::string& id) {
  std::lock_guard lock(slots_mutex_);
  // An unknown plugin starts at 0 here. The fourth take raises 3 to 4; a fifth sees 4 and gets
  // false without changing the count, so only a take that returned true is to be released.
  auto& used = slots_in_use_[id];
  if (used >= kHookSlotsPerPlugin) return false;
  ++used;
  return true;
}

void PluginRegistry::release_hook_slot(const std::string& id) {
  std::lock_guard lock(slots_mutex_);
  // The check against 0 keeps an extra release from wrapping the unsigned count, which would make
  // later takes fail.
  if (auto it = slots_in_use_.find(id); it != slots_in_use_.end() && it->second > 0) --it->second;
}

void PluginRegistry::set_plugin_api_address(std::string address) {
  std::lock_guard lock(grants_mutex_);
  // The first address stays; later calls change nothing.
  if (!api_address_) api_address_ = std::move(address);
}

std::optional<std::string> PluginRegistry::plugin_api_address() const {
  std::lock_guard lock(grants_mutex_);
  return api_address_;
}

void PluginRegistry::add_api_grant(PluginApiGrant grant) {
  std::lock_guard lock(grants_mutex_);
  grants_.push_back(std::move(grant));
}

void PluginRegistry::remove_api_grant(const std::string& token) {
  std::lock_guard lock(grants_mutex_);
  std::erase_if(grants_, [&](const PluginApiGrant& g) { return g.token == token; });
}

std::optional<PluginApiGrant> PluginRegistry::find_plugin_api_grant(std::string_view token) const {
  std::lock_guard lock(grants_mutex_);
  for (const auto& grant : grants_) {
    // A length mismatch alone makes diff non-zero, and that is what rejects an input longer than
    // the stored token. The loop runs over the whole stored token with no early exit, taking
    // missing bytes as 0: stored "ab" against "a" starts at 1 and can only gain bits.
    unsigned char diff = grant.token.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < grant.token.size(); ++i)
      diff |= static_cast<unsigned char>(grant.token[i] ^ (i < token.size() ? token[i] : 0));
    if (diff == 0) return grant;
  }
  return std::nullopt;
}

std::pair<std::string, std::vector<std::string>> resolve_plugin_program(const fs::path& dir,
                                                                          const std::vector<std::string>& run) {
  std::string program = run.empty() ? std::string() : run.front();
  // A leading backslash or a drive form such as C: also counts as absolute. In folder /p,
  // "bin/run" becomes "/p/bin/run" while "node" stays as it is. An empty run list gives an empty
  // program and no arguments.
  const bool absolute = program.starts_with('/') || program.starts_with('\\') || (program.size() > 1 && program[1] == ':');
  if (!absolute && program.find_first_of("/\\") != std::string::npos) program = (dir / program).string();
  return {std::move(program), run.size() > 1 ? std::vector<std::string>(run.begin() + 1, run.end()) : std::vector<std::string>{}};
}

std::optional<std::string> record_run_as_user(const PluginRecord& record, const Uuid& node,
                                              const std::optional<std::string>& default_user) {
  if (auto it = record.run_as_users.find(node.to_string()); it != record.run_as_users.end()) return it->second;
  if (auto it = record.run_as_users.find("*"); it != record.run_as_users.end()) return it->second;
  return default_user;
}

bool record_targets_node(const PluginRecord& record, const Uuid& node) {
  if (record.removed) return false;
  // A local source is tied to its own node_id, so applies_to.nodes is not consulted for it. The OS
  // list below still applies to both kinds.
  if (const auto* local = std::get_if<PluginSource::Local>(&record.source.v)) {
    if (local->node_id != node) return false;
  } else if (!record.applies_to.nodes.empty() &&
             std::find(record.applies_to.nodes.begin(), record.applies_to.nodes.end(), node) == record.applies_to.nodes.end()) {
    return false;
  }
  const auto& os = record.applies_to.os;
  return os.empty() || std::find(os.begin(), os.end(), AgentOs::Linux) != os.end();
}

}  // namespace wendro::daemon::plugins
