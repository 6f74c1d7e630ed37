/*
 * Turns file changes in vault folders into calls of notes_changed with the vault's id. One task
 * rescans the settings, compares them with its map of running watches, ends those that no longer
 * fit and spawns a forwarding task for each new one. A forwarding task waits for a first change,
 * absorbs the rest of the burst and then reports once. The two sides share a Watch through its
 * pointers, and ending one sets its flag and cancels its timer.
 */
#include "daemon/notes_sync/vault_watcher.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/vault_paths.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/notes/log.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "util/own_strand.hpp"
#include "util/platform/files/watch.hpp"

namespace wendro::notes_sync {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One watched folder; dropping it ends its task.
struct Watch {
  fs::path folder;
  // Held by shared pointers so that the copy in the map and the copy in the task are the same
  // watch: end() called on one reaches the other.
  std::shared_ptr<platform::DirWatcher> watcher;
  std::shared_ptr<Timer> stop;
  // Cancelling a timer wakes only a wait already pending. The flag covers a stop that comes while
  // the task is between waits.
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

  void end() const {
    *stopping = true;
    stop->cancel();
  }
};

// Takes references: the spawning lambda owns what it uses (GCC 12 can destroy a coroutine's
// owning parameters twice).
asio::awaitable<void> forward_vault_changes(const std::string& vault_id, const Watch& watch, const NotesSyncState& state,
                                            Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  // The cancel arrives as an error code instead of an exception, so the wait completes normally
  // and can win the "||" below.
  auto stopped = [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await watch.stop->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  while (!*watch.stopping) {
    auto first_arg = watch.watcher->next() || stopped();
    auto first = co_await on_own_strand(std::move(first_arg));
    // Index 0 is the watcher and 1 the stop signal. A false value from the watcher ends the task
    // as well.
    if (first.index() == 1 || !std::get<0>(first)) co_return;
    // The rest of the batch: until the folder has been quiet for a moment.
    for (;;) {
      // Each change starts the quiet wait afresh: changes at 0, 200 and 400 ms lead to one report
      // at about 700 ms. Here index 1 means quiet and index 2 means stop.
      auto more_arg = watch.watcher->next() || clock.wait_for(kVaultChangeQuiet) || stopped();
      auto more = co_await on_own_strand(std::move(more_arg));
      if (more.index() == 2 || *watch.stopping) co_return;
      if (more.index() == 1) break;
      if (!std::get<0>(more)) co_return;
    }
    if (state.notes_changed) state.notes_changed(vault_id);
  }
}

// The folders of the enabled vaults kept here, by id.
std::map<std::string, fs::path> watch_list(const config::SharedConfig& shared) {
  std::map<std::string, fs::path> out;
  auto config = shared.snapshot();
  // An empty list makes the caller end all its watches.
  if (!config) return out;
  for (const auto& vault : config->vaults) {
    if (!vault.enabled || !config::vault_kept_on_this_node(*config, vault)) continue;
    if (auto folder = config::notes_vaults_dir(vault)) out.emplace(vault.id, std::move(*folder));
  }
  return out;
}

}  // namespace

asio::awaitable<void> vault_watcher_task(const config::SharedConfig& config, const NotesSyncState& state, Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  std::map<std::string, Watch> watches;
  for (;;) {
    const auto listed = watch_list(config);
    // A vault whose folder has moved is dropped here and, being absent from the map, started again
    // on the new folder by the loop below in the same pass.
    std::erase_if(watches, [&](const auto& item) {
      auto it = listed.find(item.first);
      const bool keep = it != listed.end() && it->second == item.second.folder;
      // Erasing the entry alone would not stop the task, which holds its own copy of the pointers.
      if (!keep) item.second.end();
      return !keep;
    });
    for (const auto& [id, folder] : listed) {
      if (watches.contains(id)) continue;
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) continue;  // not there yet: looked at again at the next scan
      auto watcher = platform::DirWatcher::create(executor);
      Result<void> watching = watcher ? watcher->watch(folder, true) : Result<void>(std::unexpected(watcher.error()));
      if (!watching) {
        notes::notes_log().warn("notes: vault watcher build failed",
                                {log::kv("dir", folder), log::kv("error", watching.error().to_string())});
        // The id stays out of the map, so the next scan tries again.
        continue;
      }
      Watch watch{folder, std::make_shared<platform::DirWatcher>(std::move(*watcher)),
                  std::make_shared<Timer>(executor, Clock::SteadyTime::max(), clock)};
      watches.emplace(id, watch);
      // The lambda owns copies of all it uses except the clock, which is held by reference and
      // must outlive the task.
      daemon::spawn_logged(executor, "notes vault watcher", [id, watch, state, &clock]() -> asio::awaitable<void> {
        co_await forward_vault_changes(id, watch, state, clock);
      });
    }
    co_await clock.wait_for(kVaultWatchRescan);
  }
}

void start_vault_watcher(const asio::any_io_executor& executor, std::shared_ptr<config::SharedConfig> config, NotesSyncState state,
                         Clock& clock) {
  // The scanning task takes its executor from here and hands it to the watchers and their tasks,
  // so all of them run on this strand.
  asio::any_io_executor strand = asio::make_strand(executor);
  daemon::spawn_logged(strand, "notes vault watcher", [config = std::move(config), state = std::move(state), &clock]() -> asio::awaitable<void> {
    co_await vault_watcher_task(*config, state, clock);
  });
}

}  // namespace wendro::notes_sync
