#include "daemon/notes_sync/sync_loop.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/notes/log.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "daemon/notes_sync/pull.hpp"
#include "daemon/notes_sync/push.hpp"
#include "util/run_blocking.hpp"

namespace wendro::notes_sync {
namespace asio = boost::asio;

namespace {

const log::Log& log() { return notes::notes_log(); }

// Copies of the vaults to sync, in the configuration's order.
std::vector<config::VaultSection> vaults_to_sync(const config::SharedConfig& shared) {
  std::vector<config::VaultSection> out;
  auto config = shared.snapshot();
  if (!config) return out;
  for (const auto& vault : config->vaults)
    if (config::vault_kept_on_this_node(*config, vault) && vault.enabled && vault.bucket && !vault.bucket->empty())
      out.push_back(vault);
  return out;
}

Clock::Duration interval_of(const config::VaultSection& vault) {
  return std::max<Clock::Duration>(std::chrono::seconds(vault.sync_interval_secs), kMinSyncInterval);
}

}  // namespace

bool plain_http_off_machine(const std::optional<std::string>& endpoint) {
  if (!endpoint || !endpoint->starts_with("http://")) return false;
  std::string_view host = std::string_view(*endpoint).substr(7);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1) != "[::1]";
  host = host.substr(0, host.find(':'));
  return !(host == "localhost" || host.starts_with("127."));
}

asio::awaitable<void> sync_vault(const config::VaultSection& vault, const NotesSyncState& state, asio::thread_pool& pool,
                                 Clock& clock) {
  bool changed = false;
  auto pushed = co_await run_blocking(pool, [&] { return push_vault(vault); });
  if (!pushed) {
    log().warn("notes: S3 push failed", {log::kv("vault", vault.id), log::kv("error", pushed.error().to_string())});
  } else if (*pushed > 0) {
    log().info("notes: pushed changes to S3", {log::kv("vault", vault.id), log::kv("pushed", *pushed)});
    changed = true;
  }
  auto pulled = co_await run_blocking(pool, [&] { return pull_vault(vault, clock); });
  if (!pulled) {
    log().warn("notes: S3 pull failed", {log::kv("vault", vault.id), log::kv("error", pulled.error().to_string())});
  } else if (*pulled > 0) {
    log().info("notes: pulled changes from S3", {log::kv("vault", vault.id), log::kv("changed", *pulled)});
    changed = true;
  }
  if (changed && state.notes_changed) state.notes_changed(vault.id);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now_system().time_since_epoch()).count();
  state.last_sync->record(vault.id, static_cast<std::int64_t>(now));
}

asio::awaitable<void> run_notes_sync(const config::SharedConfig& config, const NotesSyncState& state, asio::thread_pool& pool,
                                     Clock& clock, std::chrono::steady_clock::duration first_delay) {
  co_await clock.wait_for(first_delay);
  std::map<std::string, Clock::SteadyTime> due;
  std::set<std::string> warned_plain;
  for (;;) {
    std::vector<config::VaultSection> vaults = vaults_to_sync(config);
    for (const config::VaultSection& vault : vaults)
      if (plain_http_off_machine(vault.endpoint) && warned_plain.insert(vault.id).second)
        log().warn("notes: vault syncs over plain HTTP; its notes travel unencrypted", {log::kv("vault", vault.id)});
    std::erase_if(due, [&](const auto& item) {
      return std::none_of(vaults.begin(), vaults.end(), [&](const config::VaultSection& v) { return v.id == item.first; });
    });
    const Clock::SteadyTime pass_start = clock.now_steady();
    for (const config::VaultSection& vault : vaults) {
      if (auto at = due.find(vault.id); at != due.end() && at->second > pass_start) continue;
      co_await sync_vault(vault, state, pool, clock);
      due[vault.id] = clock.now_steady() + interval_of(vault);
    }
    Clock::SteadyTime wake = clock.now_steady() + kIdleSyncWake;
    if (!due.empty())
      wake = std::min_element(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->second;
    bool notified = co_await state.resync->wait_until(clock, wake);
    if (notified) {
      log().debug("notes: resync notify - syncing every vault now");
      due.clear();
    }
  }
}

void start_notes_sync(const asio::any_io_executor& executor, std::shared_ptr<config::SharedConfig> config, NotesSyncState state,
                      asio::thread_pool& pool, Clock& clock) {
  asio::any_io_executor strand = asio::make_strand(executor);
  daemon::spawn_logged(strand, "notes sync", [config = std::move(config), state = std::move(state), &pool, &clock]() -> asio::awaitable<void> {
    co_await run_notes_sync(*config, state, pool, clock);
  });
}

}  // namespace wendro::notes_sync
