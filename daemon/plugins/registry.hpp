#pragma once
// The one owner of plugin state on this node: which plugins are installed here and in which
// folder, the install status of every plugin it knows, the per-plugin hook slots, the API
// grants and address, and the folders of checkouts, plugin data and plugin logs. The approved
// records live in the database's `plugins` table; the registry reads them afresh on every
// reconcile pass. Every lock is held for one map operation only, never across a process run,
// file work or an await.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "daemon/config/fwd.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "util/async/change_signal.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::plugins {

inline constexpr std::size_t kHookSlotsPerPlugin = 4;

// One plugin as installed on this node.
struct InstalledPlugin {
  PluginRecord record;
  std::filesystem::path dir;               // the checkout of a git plugin, a local plugin's own folder
  std::optional<std::string> run_as_user;  // none: the daemon's own account
};

struct PluginApiGrant {
  std::string token;  // 64 lower-case hex digits
  std::string plugin_id;
  std::vector<PluginAccountKind> accounts;
};

// An MCP server a plugin offers to the agents of one account.
struct PluginMcpServer {
  std::string name;  // "wendro-plugin-" and the plugin id
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

class PluginRegistry {
 public:
  // `config` may be null (tests): no default session user.
  PluginRegistry(std::optional<Uuid> node_id, db::DatabaseHandle db, std::shared_ptr<config::SharedConfig> config,
                 std::filesystem::path data_dir);

  const Uuid& node_id() const { return node_id_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  const db::DatabaseHandle& db() const { return db_; }
  std::optional<std::string> default_session_user() const;

  // The plugins root of an account: the data folder's "plugins" for the daemon's own account,
  // else "<home>/.local/share/wendro/plugins". Fails with "cannot find the run-as account's
  // home directory".
  Result<std::filesystem::path> plugins_root(const std::optional<std::string>& account) const;

  // Every record in plugin id order: "no database on this node", "failed to load plugins: {}".
  Result<std::vector<PluginRecord>> load_plugin_records() const;

  // "plugin '{}' is disabled", "plugin '{}' failed to install here: {}", "plugin '{}' is not
  // installed on this node".
  Result<InstalledPlugin> get_enabled_plugin(const std::string& id) const;
  std::optional<PluginTimeConnectorDef> find_time_connector(const std::string& plugin_id,
                                                            const std::string& connector_id) const;
  // (plugin id, folder) of every enabled installed plugin with an MCP server, sorted.
  std::vector<std::pair<std::string, std::string>> list_mcp_plugins() const;
  // The servers of the enabled plugins that run as `account` (no run-as account: the daemon's own).
  std::vector<PluginMcpServer> plugin_mcp_servers_for_account(std::string_view account) const;
  // Every enabled installed plugin that hooks `event`, with the hook's run list.
  std::vector<std::pair<InstalledPlugin, std::vector<std::string>>> hooks_for(PluginEvent event) const;

  // The five variables every plugin program gets, by name.
  std::map<std::string, std::string> plugin_environment(const InstalledPlugin& plugin) const;

  std::vector<PluginNodeStatus> list_plugin_statuses() const;
  // Replaces an entry keeping its hook counters.
  void set_plugin_status(PluginNodeStatus status);
  void remove_plugin_status(const std::string& id);
  bool status_failed_with(const std::string& id, const std::string& error) const;
  void record_hook_run(const std::string& id, bool succeeded);
  void count_dropped_hook(const std::string& id);

  void install(InstalledPlugin plugin);
  std::optional<InstalledPlugin> uninstall(const std::string& id);

  // A hook slot of the plugin, or false when all four are taken; release with release_hook_slot.
  bool try_take_hook_slot(const std::string& id);
  void release_hook_slot(const std::string& id);

  // The in-session loopback listener's address ("127.0.0.1:port"), set once.
  void set_plugin_api_address(std::string address);
  std::optional<std::string> plugin_api_address() const;
  void add_api_grant(PluginApiGrant grant);
  void remove_api_grant(const std::string& token);
  // Compared in time that depends only on the stored token's length.
  std::optional<PluginApiGrant> find_plugin_api_grant(std::string_view token) const;

  // The reconcile loop's wake-up: a signal given during a pass makes one more pass.
  async::ChangeSignal& reconcile_wakeup() { return wakeup_; }
  void wake_plugin_reconciler() { wakeup_.notify(); }
  // Called when a pass changed which plugins offer MCP servers (the agents' set-up is rewritten).
  std::function<void()> mcp_plugins_changed;
  // Hands a stored or removed record to the other nodes; unset on a standalone daemon.
  std::function<void(const PluginRecord&)> gossip_record;

 private:
  Uuid node_id_;
  db::DatabaseHandle db_;
  std::shared_ptr<config::SharedConfig> config_;
  std::filesystem::path data_dir_;
  std::filesystem::path logs_dir_;

  mutable std::mutex status_mutex_;  // "plugin status lock"
  std::map<std::string, PluginNodeStatus> statuses_;
  mutable std::shared_mutex installed_mutex_;  // "installed lock"
  std::map<std::string, InstalledPlugin> installed_;
  mutable std::mutex slots_mutex_;  // "hook slots lock"
  std::map<std::string, std::size_t> slots_in_use_;
  mutable std::mutex grants_mutex_;  // "plugin api grants lock"
  std::vector<PluginApiGrant> grants_;
  std::optional<std::string> api_address_;
  async::ChangeSignal wakeup_;
};

// The program and arguments of a run list: a relative path with a separator is joined to the
// plugin folder; an absolute path or a bare name is used as written.
std::pair<std::string, std::vector<std::string>> resolve_plugin_program(const std::filesystem::path& dir,
                                                                          const std::vector<std::string>& run);

// The account a record's programs run as on this node: run_as_users under the node id, then
// "*", then the default session user.
std::optional<std::string> record_run_as_user(const PluginRecord& record, const Uuid& node,
                                              const std::optional<std::string>& default_user);

// Whether the record applies to this node (not removed; a local plugin on its own node; a git
// plugin on the listed nodes, or everywhere), with the OS list naming "linux" when it is set.
bool record_targets_node(const PluginRecord& record, const Uuid& node);

}  // namespace wendro::daemon::plugins
