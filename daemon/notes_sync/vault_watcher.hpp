#pragma once
// Clients hear at once when notes change on disk in a vault folder of this node, whoever
// changed them: one recursive watcher per enabled vault kept here (with or without a bucket),
// each quiet batch of changes (300 ms without a new one) sent as the vault's id on
// `notes_changed`. Every 30 seconds the vault settings are read again: watchers of vaults gone,
// disabled or moved are dropped, new ones started. It starts no sync.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/config/live_targets.hpp"
#include "daemon/notes_sync/sync_state.hpp"
#include "util/clock.hpp"

namespace wendro::notes_sync {

inline constexpr std::chrono::milliseconds kVaultChangeQuiet{300};
inline constexpr std::chrono::seconds kVaultWatchRescan{30};

// Never returns. Run it on a strand of its own; the watchers' tasks share it.
boost::asio::awaitable<void> vault_watcher_task(const config::SharedConfig& config, const NotesSyncState& state, Clock& clock);

void start_vault_watcher(const boost::asio::any_io_executor& executor, std::shared_ptr<config::SharedConfig> config,
                         NotesSyncState state, Clock& clock = Clock::real());

}  // namespace wendro::notes_sync
