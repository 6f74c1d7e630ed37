#pragma once
// The background sync of the vaults kept here: 20 seconds after start, and then each vault on
// its own interval (never more often than once a minute), a pass pushes the vault's local
// changes and then pulls the bucket's. A pass that changed something tells the clients; every
// pass records its time. A change of vault settings (the notifier) makes every vault due at
// once. Push and pull run on the blocking pool; failures are logged and never stop the loop.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/live_targets.hpp"
#include "daemon/notes_sync/sync_state.hpp"
#include "util/clock.hpp"

namespace wendro::notes_sync {

inline constexpr std::chrono::seconds kFirstSyncDelay{20};
inline constexpr std::chrono::seconds kMinSyncInterval{60};
inline constexpr std::chrono::seconds kIdleSyncWake{300};

// An "http://" endpoint off this machine (the notes and their names would travel in clear):
// the loop warns once per vault.
bool plain_http_off_machine(const std::optional<std::string>& endpoint);

// One pass over one vault: push, then pull whatever the push did.
boost::asio::awaitable<void> sync_vault(const config::VaultSection& vault, const NotesSyncState& state,
                                        boost::asio::thread_pool& pool, Clock& clock);

// Never returns. Run it on a strand of its own: the notifier wakes it there.
boost::asio::awaitable<void> run_notes_sync(const config::SharedConfig& config, const NotesSyncState& state,
                                            boost::asio::thread_pool& pool, Clock& clock,
                                            std::chrono::steady_clock::duration first_delay = kFirstSyncDelay);

// Starts the loop on a strand of `executor`; it keeps what it uses alive.
void start_notes_sync(const boost::asio::any_io_executor& executor, std::shared_ptr<config::SharedConfig> config,
                      NotesSyncState state, boost::asio::thread_pool& pool, Clock& clock = Clock::real());

}  // namespace wendro::notes_sync
