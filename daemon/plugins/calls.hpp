#pragma once
// Calling a plugin: one run of a program its manifest names, with the call's JSON request on
// standard input, the plugin environment (and, for a plugin that declares account kinds, an API
// grant for the length of the run), standard error appended to the plugin's log. Labels name
// what ran ("view x", "command y", "hook agent.idle", "time connector z") and prefix failures.

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/plugins/registry.hpp"
#include "protocol/plugin/plugin_view.hpp"
#include "util/json/value.hpp"
#include "util/platform/process/captured_run.hpp"

namespace wendro::daemon::plugins {

inline constexpr std::chrono::seconds kViewTimeout{60};
inline constexpr std::chrono::seconds kCommandTimeout{300};
inline constexpr std::chrono::seconds kHookTimeout{30};

// A plugin's API grant for one run: withdrawn when the guard goes.
class PluginApiGrantGuard {
 public:
  PluginApiGrantGuard(PluginRegistry& registry, std::string token) : registry_(&registry), token_(std::move(token)) {}
  PluginApiGrantGuard(PluginApiGrantGuard&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)), token_(std::move(other.token_)) {}
  PluginApiGrantGuard& operator=(PluginApiGrantGuard&&) = delete;
  ~PluginApiGrantGuard() {
    if (registry_) registry_->remove_api_grant(token_);
  }

 private:
  PluginRegistry* registry_;
  std::string token_;
};

// For a plugin that declares account kinds, on a node with an API address: a fresh token
// (32 random bytes in hex) granted for one run, with WENDRO_PLUGIN_API and
// WENDRO_PLUGIN_API_TOKEN added to `env`; none otherwise.
std::optional<PluginApiGrantGuard> grant_plugin_api_token(PluginRegistry& registry, const InstalledPlugin& plugin,
                                                          std::map<std::string, std::string>& env);

// The finished run, whatever its exit code, or "{label}: {runner failure}".
// The file access rules a plugin's program runs under: every plugin's folder but its own closed
// to it (none on a kernel without Landlock, said once in the log).
Result<std::optional<platform::UniqueFd>> plugin_confinement(const PluginRegistry& registry, const InstalledPlugin& plugin);

boost::asio::awaitable<Result<platform::CapturedOutput>> call_plugin(PluginRegistry& registry, const InstalledPlugin& plugin,
                                                                     const std::vector<std::string>& run,
                                                                     const std::string& label, const json::Value& request,
                                                                     std::chrono::seconds timeout);

boost::asio::awaitable<Result<PluginViewReply>> call_plugin_view(PluginRegistry& registry, const std::string& plugin_id,
                                                                 const std::string& view_id, const json::Value& request);

boost::asio::awaitable<Result<json::Value>> call_time_connector(PluginRegistry& registry, const std::string& plugin_id,
                                                                const std::string& connector_id, json::Value request,
                                                                std::chrono::seconds timeout);

// A view program's standard output as its reply; a block that does not read becomes an
// "error" block rather than failing the view.
Result<PluginViewReply> parse_view_reply(std::string_view out);
// A view's blocks, one per element: an element that does not read becomes an error block
// naming its type ("?" without one); a plugin's own error block is marked as the plugin's.
std::vector<PluginBlock> read_plugin_view_blocks(const json::Array& elements);
// A command's {"toast": {...}} when its output is such an object.
std::optional<PluginToast> plugin_toast(std::string_view out);

}  // namespace wendro::daemon::plugins
