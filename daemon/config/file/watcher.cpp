#include "daemon/config/file/watcher.hpp"

#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/file/load.hpp"
#include "daemon/config/file/seen_file.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/platform/files/watch.hpp"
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
      auto async_receive_arg = wake->async_receive(kAsTuple);
      auto woke = co_await within(kReloadSettle, std::move(async_receive_arg));
      if (!woke) break;
      if (std::get<0>(*woke)) co_return;
    }
    log().info("config.toml changed on disk - reloading");
    Result<Swap> swapped = fail("reload did not run");
    try {
      auto and_swap_arg = load_and_swap(path, state.config);
      swapped = co_await asio::co_spawn(blocking, std::move(and_swap_arg), asio::use_awaitable);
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
  // An edit made before the watch began (or kept by a save the reload has not applied yet)
  // raised no event: it is reloaded now.
  if (config_file_changed_since_seen(config_path)) {
    log().info("config.toml changed since it was loaded - reloading");
    wake->try_send(boost::system::error_code{});
  }
  daemon::spawn_logged(ex, "config watch events", forward_events(std::move(*watcher), wake));
  daemon::spawn_logged(ex, "config reload", reload_config_on_change(wake, blocking, config_path, std::move(state)));
}

}  // namespace wendro::config
