#pragma once
// Bringing this node in line with one approved plugin record: whether it applies here, the
// checkout of a git plugin at its pinned commit (a local plugin's own folder), the check that
// the folder's manifest is exactly the approved one, then the registry's installed entry and
// status. Never fails its caller: a failure is a "failed" status, a log line and a plugin log
// line. The reconcile pass calls it for every record, one after another.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/plugins/registry.hpp"

namespace wendro::daemon::plugins {

inline constexpr std::string_view kManifestDiffers =
    "the plugin's manifest differs from the approved one; inspect and approve it again (wendro plugin update)";

boost::asio::awaitable<void> install_plugin(PluginRegistry& registry, const PluginRecord& record);

// Deletes the plugin's checkouts but `keep` (and its data folder); none: the whole plugin
// folder. Failures are logged.
boost::asio::awaitable<void> remove_old_checkouts(PluginRegistry& registry, const PluginRecord& record,
                                                  const std::optional<std::string>& account,
                                                  const std::optional<std::string>& keep);

// One reconcile pass: every record installed in id order; the MCP plugin list compared before
// and after.
boost::asio::awaitable<void> reconcile_plugins_once(PluginRegistry& registry);
// The loop: a pass at start, on every wake-up, and at the latest every 600 seconds.
boost::asio::awaitable<void> plugin_reconcile_loop(std::shared_ptr<PluginRegistry> registry);
// Starts that loop on `executor`; it runs until the daemon stops.
void start_plugin_reconciler(const boost::asio::any_io_executor& executor, std::shared_ptr<PluginRegistry> registry);

}  // namespace wendro::daemon::plugins
