#pragma once
// Keeping the store's files to what they hold: freed pages go back to the file system
// (incremental vacuum), and the write-ahead log is copied back and cut short when it grows
// under a steady stream of writes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "daemon/db/engine/sql.hpp"

namespace wendro::db {

class Database;

// The write-ahead log is checkpointed from the writer once it is this large: the checkpoint
// thread cuts it back at a quarter of this, so only a store without that thread, or a log that
// readers keep, comes this far.
inline constexpr std::uint64_t kWalCheckpointBytes = std::uint64_t{256} << 20;
// The live data a store may hold to be rewritten once at open for incremental vacuum.
inline constexpr std::uint64_t kMaxVacuumAtOpenBytes = std::uint64_t{1} << 30;

// On the writer, before any table exists: a new file returns its freed pages on request.
Result<void> use_incremental_vacuum_if_new(Connection& c);

// An existing file made without incremental vacuum is rewritten once with it (VACUUM), when
// its live data is at most kMaxVacuumAtOpenBytes and the file system has room for twice that
// beside it; otherwise it is left as it is (its free pages are still reused). Whether it was.
Result<bool> switch_to_incremental_vacuum(Connection& c, const std::filesystem::path& file);

// Returns up to `max_pages` free pages of the file to the file system; the pages returned (0
// when the file does not use incremental vacuum, or has no free page).
Result<std::int64_t> return_free_pages(Connection& c, std::int64_t max_pages);

// The same on the store's writer, only while the file holds at least `min_free_pages` free
// pages (pages freed a moment ago are soon written again: they are not worth returning).
Result<std::int64_t> return_free_pages(Database& db, std::int64_t max_pages, std::int64_t min_free_pages);

// Gives the page caches of the store's writer and reader back to the heap (the pages not in use
// by a statement; the caches fill again as they are read). Waits for each connection's lock.
void release_cache_memory(Database& db);

// The free pages of the file, and all its pages.
struct PageCounts {
  std::int64_t free = 0;
  std::int64_t total = 0;
  std::int64_t page_size = 0;
};
Result<PageCounts> page_counts(Connection& c);

// On the writer, outside a transaction: when `wal` is larger than `threshold`, copies the log
// into the file and, when every frame was copied, truncates it. Whether it was checkpointed.
Result<bool> checkpoint_wal_if_large(Connection& c, const std::filesystem::path& wal, std::uint64_t threshold);

// On the store's writer: when the write-ahead log is empty (cut by a checkpoint), starts it
// again now. The first commit into an empty log writes its header and flushes it to disk before
// going on; done here (by rewriting the store's user version with its own value, which changes
// nothing the store holds) that flush is not paid by whichever request writes next. Whether
// the log was started.
Result<bool> start_empty_log(Database& db);

// Gives back the space of what a bulk removal wrote to the write-ahead log, with as little
// slow file work as can be done under the store's writer lock. The store's checkpoint thread
// copies the log into the file and flushes it first, without the lock (a copy that reaches
// the log's end also gives back the file's space). Then, a MiB at a time and each step under
// its own short hold of the lock, what came since is copied and a write that changes nothing
// the store holds starts the log again and cuts the file by that much: cutting a file costs
// about a millisecond for each MiB freed, so no write waits for the whole cut, and the last
// step leaves the started log (its header and one page), so the next request's write does
// not pay the new log's flush either. Whether the log was cut (not when a reader still uses
// it: a later call tries again).
Result<bool> cut_log_after_removal(Database& db);

}  // namespace wendro::db
