#include "daemon/config/config_watcher.hpp"

#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/config/config_load.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/platform/file_watch.hpp"
#include "util/within.hpp"

namespace wendro::config {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config_watcher");
  return l;
}

// Wake-ups carry no data, so one pending is as good as many: a full channel already holds one.
using WakeChannel = asio::experimental::channel<void(boost::system::error_code)>;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::string sandboxes_debug(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += fmt::format("{}{:?}: {:?}", out.size() > 1 ? ", " : "", k, v);
  return out + "}";
}

std::string controllers_debug(const std::optional<std::set<Uuid>>& s) {
  if (!s) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& id : *s) {
    out += (first ? "" : ", ") + id.to_string();
    first = false;
  }
  return out + "})";
}

std::vector<std::string> peer_addresses(const ClusterSection& c) {
  std::vector<std::string> out = c.peers;
  for (const auto& node : c.peer_nodes) out.insert(out.end(), node.addresses.begin(), node.addresses.end());
  return out;
}

// The watch: every event about the file (never reads) becomes a wake-up.
asio::awaitable<void> forward_events(platform::FileWatcher watcher, std::shared_ptr<WakeChannel> wake) {
  for (;;) {
    auto events = co_await watcher.next();
    if (!events) {
      log().warn("config watcher error", {daemon::kv("error", events.error().to_string())});
      Timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    if (!wake->is_open()) co_return;
    if (!events->empty()) wake->try_send(boost::system::error_code{});
  }
}

struct Swap {
  ConfigSnapshot old_config;
  ConfigSnapshot new_config;
};

// Holds the configuration lock over the load and the swap; runs on the blocking executor.
asio::awaitable<Result<Swap>> load_and_swap(fs::path path, std::shared_ptr<SharedConfig> shared) {
  try {
    std::lock_guard lock(shared->writer_mutex());
    auto loaded = load_config(path, true);
    if (!loaded) co_return std::unexpected(loaded.error());
    auto next = std::make_shared<const DaemonConfig>(std::move(loaded->config));
    co_return Swap{shared->replace(next), next};
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

asio::awaitable<void> reload_config_on_change(std::shared_ptr<WakeChannel> wake, asio::any_io_executor blocking, fs::path path,
                                       ReloadState state) {
  for (;;) {
    auto [closed] = co_await wake->async_receive(kAsTuple);
    if (closed) co_return;
    // Settle: a save by temporary file and rename, or an editor's burst, gives one reload.
    for (;;) {
      auto woke = co_await within(kReloadSettle, wake->async_receive(kAsTuple));
      if (!woke) break;
      if (std::get<0>(*woke)) co_return;
    }
    log().info("config.toml changed on disk - reloading");
    Result<Swap> swapped = fail("reload did not run");
    try {
      swapped = co_await asio::co_spawn(blocking, load_and_swap(path, state.config), asio::use_awaitable);
    } catch (const std::exception& e) {
      swapped = fail(e.what());
    }
    if (!swapped) {
      log().warn("failed to reload config - keeping existing config", {daemon::kv("error", swapped.error().to_string())});
      continue;
    }
    apply_config_changes(*swapped->old_config, *swapped->new_config, state);
    log().info("config hot-reload complete");
  }
}

}  // namespace

void apply_config_changes(const DaemonConfig& old_config, const DaemonConfig& new_config, const ReloadState& state) {
  if (old_config.sandboxes != new_config.sandboxes) {
    log().info("sandboxes changed - applying live update", {{"sandboxes", sandboxes_debug(new_config.sandboxes)}});
    if (state.sandboxes) state.sandboxes->set_sandboxes(new_config.sandboxes);
  }

  auto old_ids = configured_id_set(old_config);
  auto new_ids = configured_id_set(new_config);
  if (old_ids != new_ids) {
    log().info("cluster controllers changed - applying live update", {{"controllers", controllers_debug(new_ids)}});
    if (state.cluster_node) state.cluster_node->set_controllers(new_ids);
  }

  if (new_config.cluster) {
    std::set<std::string> known;
    if (old_config.cluster)
      for (auto& a : peer_addresses(*old_config.cluster)) known.insert(std::move(a));
    std::vector<std::string> now = peer_addresses(*new_config.cluster);
    for (const auto& address : now) {
      if (known.contains(address)) continue;
      log().info("new peer detected in config - spawning reconnect loop", {daemon::kv("peer", address)});
      if (state.cluster_node) state.cluster_node->spawn_reconnect_loop(address);
    }
    if (state.auth_limiter) state.auth_limiter->set_auth_peer_whitelist(peer_exemption_set(now));
  }

  if (old_config.transport.plaintext_networks != new_config.transport.plaintext_networks) {
    log().info("[transport] plaintext_networks changed - applying live update",
               {daemon::kv("networks", new_config.transport.plaintext_networks.size())});
    if (state.plaintext_networks) state.plaintext_networks->set(parsed_plaintext_networks(new_config.transport));
  }

  if (old_config.token != new_config.token)
    log().warn("config change: `token` changed - restart required for this to take effect");
  if (old_config.port != new_config.port)
    log().warn("config change: `port` changed - restart required for this to take effect",
               {daemon::kv("old", old_config.port), daemon::kv("new", new_config.port)});
  if (old_config.bind != new_config.bind)
    log().warn("config change: `bind` changed - restart required for this to take effect",
               {daemon::kv("old", old_config.bind), daemon::kv("new", new_config.bind)});

  if (state.features) state.features->reconfigure_features(new_config);
}

void start_config_watcher(const asio::any_io_executor& ex, const asio::any_io_executor& blocking,
                          const fs::path& config_path, ReloadState state) {
  fs::path dir = config_path.parent_path();
  if (config_path.empty() || dir.empty() || config_path == config_path.root_path()) {
    log().warn("config path has no parent directory - config watcher disabled", {daemon::kv("path", config_path)});
    return;
  }
  auto watcher = platform::FileWatcher::create(ex, config_path);
  if (!watcher) {
    // The folder watch is set up with the watcher itself; either failure leaves reload off.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
      log().warn("failed to watch config directory - config hot-reload disabled",
                 {daemon::kv("dir", dir), daemon::kv("error", watcher.error().to_string())});
    else
      log().warn("failed to create config watcher - config hot-reload disabled",
                 {daemon::kv("error", watcher.error().to_string())});
    return;
  }
  log().info("config watcher started", {daemon::kv("dir", dir)});
  auto wake = std::make_shared<WakeChannel>(ex, 1);
  daemon::spawn_logged(ex, "config watch events", forward_events(std::move(*watcher), wake));
  daemon::spawn_logged(ex, "config reload", reload_config_on_change(wake, blocking, config_path, std::move(state)));
}

}  // namespace wendro::config
