#include "daemon/db/engine/store_space.hpp"

#include <sys/statvfs.h>

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/wal_checkpointer.hpp"

namespace wendro::db {

namespace {

Result<std::int64_t> pragma_integer(Connection& c, Sql sql) {
  auto st = c.prepare(sql);
  if (!st) return pass_error(st);
  auto row = st->step();
  if (!row) return pass_error(row);
  if (!*row) return fail("the pragma returned no row");
  return st->integer(0);
}

constexpr std::int64_t kIncremental = 2;

}  // namespace

Result<PageCounts> page_counts(Connection& c) {
  auto free = pragma_integer(c, "PRAGMA freelist_count");
  if (!free) return fail_with(free, "failed to read the free page count");
  auto total = pragma_integer(c, "PRAGMA page_count");
  if (!total) return fail_with(total, "failed to read the page count");
  auto size = pragma_integer(c, "PRAGMA page_size");
  if (!size) return fail_with(size, "failed to read the page size");
  return PageCounts{.free = *free, .total = *total, .page_size = *size};
}

Result<void> use_incremental_vacuum_if_new(Connection& c) {
  auto total = pragma_integer(c, "PRAGMA page_count");
  if (!total) return fail_with(total, "failed to read the page count");
  if (*total != 0) return {};
  if (auto r = c.exec("PRAGMA auto_vacuum = INCREMENTAL;"); !r) return fail_with(r, "failed to set incremental vacuum");
  return {};
}

Result<bool> switch_to_incremental_vacuum(Connection& c, const std::filesystem::path& file) {
  auto mode = pragma_integer(c, "PRAGMA auto_vacuum");
  if (!mode) return fail_with(mode, "failed to read the vacuum mode");
  if (*mode == kIncremental) return false;
  auto counts = page_counts(c);
  if (!counts) return pass_error(counts);
  const auto live = static_cast<std::uint64_t>(counts->total - counts->free) * static_cast<std::uint64_t>(counts->page_size);
  struct statvfs fs{};
  const auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const bool room = ::statvfs(dir.c_str(), &fs) == 0 &&
                    static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >= 2 * live + (std::uint64_t{64} << 20);
  auto log = logger(kDbTarget);
  if (live > kMaxVacuumAtOpenBytes || !room) {
    log.info("database keeps its vacuum mode: rewriting it needs more room or time than opening allows", {daemon::kv("live_bytes", live)});
    return false;
  }
  // The mode of an existing file changes only with a rewrite; the rewrite also drops every
  // free page the file holds now.
  if (auto r = c.exec("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;"); !r)
    return fail_with(r, "failed to rewrite the database for incremental vacuum");
  if (auto r = c.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !r) return fail_with(r, "failed to checkpoint WAL");
  log.info("database rewritten to return freed space", {daemon::kv("live_bytes", live), daemon::kv("freed_pages", counts->free)});
  return true;
}

Result<std::int64_t> return_free_pages(Connection& c, std::int64_t max_pages) {
  auto mode = pragma_integer(c, "PRAGMA auto_vacuum");
  if (!mode) return fail_with(mode, "failed to read the vacuum mode");
  if (*mode != kIncremental) return 0;
  auto before = pragma_integer(c, "PRAGMA freelist_count");
  if (!before) return fail_with(before, "failed to read the free page count");
  if (*before == 0 || max_pages <= 0) return 0;
  // A pragma's argument cannot be bound: the count is our own number.
  auto st = c.prepare_assembled("PRAGMA incremental_vacuum(" + std::to_string(max_pages) + ")");
  if (!st) return fail_with(st, "failed to prepare the incremental vacuum");
  if (auto r = st->run(); !r) return fail_with(r, "failed to return free pages");
  auto after = pragma_integer(c, "PRAGMA freelist_count");
  if (!after) return fail_with(after, "failed to read the free page count");
  return *before - *after;
}

Result<std::int64_t> return_free_pages(Database& db, std::int64_t max_pages, std::int64_t min_free_pages) {
  // Each step moves pages, which the log holds until they are copied back: paced like the
  // store's other bulk writers.
  pace_store_writer(db.path());
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto free = pragma_integer(guard->conn(), "PRAGMA freelist_count");
  if (!free) return fail_with(free, "failed to read the free page count");
  if (*free < min_free_pages) return 0;
  return return_free_pages(guard->conn(), max_pages);
}

void release_cache_memory(Database& db) {
  if (auto guard = lock_db(db.writer())) sqlite3_db_release_memory(guard->conn().raw());
  if (!db.has_reader()) return;
  if (auto guard = lock_db(db.reader())) sqlite3_db_release_memory(guard->conn().raw());
}

Result<bool> start_empty_log(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.path() + "-wal", ec);
  if (ec || size > 0) return false;
  auto version = pragma_integer(guard->conn(), "PRAGMA user_version");
  if (!version) return fail_with(version, "failed to read the user version");
  if (auto r = guard->conn().exec_assembled(fmt::format("PRAGMA user_version = {};", *version)); !r)
    return fail_with(r, "failed to start the write-ahead log");
  return true;
}

namespace {

// One step of the cut: see `cut_log_after_removal`. Whether the log is down to `floor`; none
// when a reader keeps frames the copy has not reached.
Result<std::optional<bool>> cut_log_step(Database& db, std::uint64_t step_bytes) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  {
    std::lock_guard copying(checkpoint_mutex());
    WriterCheckpointPause pause;
    // Little or nothing is left after the thread's copy; without a thread this copies it all.
    int log_frames = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(c.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return std::unexpected(sqlite_error(c.raw()).context("failed to checkpoint WAL"));
    if (rc == SQLITE_BUSY || copied < log_frames) return std::optional<bool>{};
  }
  auto counts = page_counts(c);
  if (!counts) return pass_error(counts);
  // The log's header and one frame (its header and a page).
  const auto floor = static_cast<std::uint64_t>(32 + 24 + counts->page_size);
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.path() + "-wal", ec);
  if (ec) return fail(fmt::format("failed to read the size of the write-ahead log: {}", ec.message()));
  auto limit = pragma_integer(c, "PRAGMA journal_size_limit");
  if (!limit) return fail_with(limit, "failed to read the WAL size limit");
  auto version = pragma_integer(c, "PRAGMA user_version");
  if (!version) return fail_with(version, "failed to read the user version");
  const std::uint64_t target = size > floor + step_bytes ? size - step_bytes : 0;
  // A write into a log that was copied whole starts it again from its beginning, and its
  // commit cuts the file to the size limit (or to what it wrote, when that is more).
  if (auto r = c.exec_assembled(fmt::format("PRAGMA journal_size_limit = {};", target)); !r)
    return fail_with(r, "failed to set the WAL size limit");
  auto wrote = c.exec_assembled(fmt::format("PRAGMA user_version = {};", *version));
  auto restored = c.exec_assembled(fmt::format("PRAGMA journal_size_limit = {};", *limit));
  if (!wrote) return fail_with(wrote, "failed to start the write-ahead log");
  if (!restored) return fail_with(restored, "failed to restore the WAL size limit");
  const auto now = std::filesystem::file_size(db.path() + "-wal", ec);
  if (ec) return fail(fmt::format("failed to read the size of the write-ahead log: {}", ec.message()));
  // A log that did not shrink was not started again (a reader still on it): a later call.
  if (now >= size && now > floor) return std::optional<bool>{};
  return std::optional<bool>{now <= floor};
}

}  // namespace

Result<bool> cut_log_after_removal(Database& db) {
  catch_up_store_log(db.path());
  // Cutting a file costs the file system time for each extent it frees (about 1 ms a MiB):
  // a step at a time, each under its own short hold of the writer's lock, so that no write
  // waits for the whole cut.
  constexpr std::uint64_t kStepBytes = std::uint64_t{1} << 20;
  for (;;) {
    auto step = cut_log_step(db, kStepBytes);
    if (!step) return pass_error(step);
    if (!*step) return false;
    if (**step) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<bool> checkpoint_wal_if_large(Connection& c, const std::filesystem::path& wal, std::uint64_t threshold) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(wal, ec);
  if (ec || size <= threshold) return false;
  std::lock_guard copying(checkpoint_mutex());
  WriterCheckpointPause pause;
  int log_frames = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(c.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return std::unexpected(sqlite_error(c.raw()).context("failed to checkpoint WAL"));
  // Readers still on old frames keep the log; the next commit tries again.
  if (rc == SQLITE_BUSY || copied < log_frames) return false;
  rc = sqlite3_wal_checkpoint_v2(c.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return std::unexpected(sqlite_error(c.raw()).context("failed to truncate WAL"));
  return rc == SQLITE_OK;
}

}  // namespace wendro::db
