/*
 * Checks time entries and writes them to the store as whole records. A running timer is an entry
 * without an end, and a removed entry is a stored record with its `removed` flag set, so the
 * operations tell these states apart by reading the record first. Every write stamps `updated_at`
 * with the caller's `now`, and a store error is returned with the action that failed in front.
 */
#include "daemon/time_tracking/entries.hpp"

#include <fmt/format.h>

#include "daemon/time_tracking/rules.hpp"
#include "daemon/time_tracking/store.hpp"

namespace wendro::daemon::time_tracking {

namespace {

// "failed to {action}: {the store's error}".
template <class T>
Result<T> wrapped(Result<T> r, std::string_view action) {
  if (!r) return failf("failed to {}: {}", action, r.error().to_string());
  return r;
}

// The end a timer stopped now gets: now, or its start when that lies ahead.
Timestamp stop_time(const TimeEntry& entry, Timestamp now) { return entry.start > now ? entry.start : now; }

// Stops at the first failure, in the order description, links, tags. The result is the normalized
// tag list, which callers must store in place of the one they were given.
Result<std::vector<std::string>> checked_content(const std::string& description, const std::vector<TimeLink>& links,
                                                 const std::vector<std::string>& tags) {
  if (auto ok = check_description(description); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_links(links); !ok) return std::unexpected(std::move(ok.error()));
  return normalize_tags(tags);
}

}  // namespace

Result<TimeEntry> save_entry(db::Database& db, TimeEntry entry, Timestamp now) {
  auto tags = checked_content(entry.description, entry.links, entry.tags);
  if (!tags) return std::unexpected(std::move(tags.error()));
  // An end equal to the start passes, so an entry of zero length is allowed; stopping a timer can
  // produce one.
  if (entry.end && *entry.end < entry.start) return fail("the entry ends before it starts");
  auto stored = wrapped(store::get_entry(db, entry.id), "read the time entry");
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A removed record counts as absent: saving its id again is treated as a new entry, which needs
  // an end, gets a fresh `created_at` and has `removed` cleared below.
  std::optional<TimeEntry> live = *stored && !(*stored)->removed ? *stored : std::nullopt;
  // A finished entry never loses its end; only a running timer is edited without one.
  if (!entry.end && !(live && !live->end)) return fail("only a running timer can be saved without an end");
  entry.tags = std::move(*tags);
  if (live) {
    // The owner and creation time of a live entry come from the store, so a save cannot change
    // them whatever the request held.
    entry.owner = live->owner;
    entry.created_at = live->created_at;
  } else {
    entry.created_at = now;
  }
  entry.updated_at = now;
  entry.removed = false;
  if (auto put = wrapped(store::put_entry(db, entry), "save the time entry"); !put) return std::unexpected(std::move(put.error()));
  return entry;
}

Result<TimeEntry> remove_entry(db::Database& db, const Uuid& id, Timestamp now) {
  auto stored = wrapped(store::get_entry(db, id), "read the time entry");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->removed) return fail("that time entry does not exist");
  TimeEntry entry = std::move(**stored);
  entry.removed = true;
  entry.updated_at = now;
  if (auto put = wrapped(store::put_entry(db, entry), "remove the time entry"); !put) return std::unexpected(std::move(put.error()));
  return entry;
}

Result<std::vector<TimeEntry>> start_timer(db::Database& db, TimerStart start, Timestamp now) {
  // Content is checked before any running timer is touched, so a start with bad content leaves the
  // old timers running.
  auto tags = checked_content(start.description, start.links, start.tags);
  if (!tags) return std::unexpected(std::move(tags.error()));
  auto running = wrapped(store::running_entries(db), "read the running timers");
  if (!running) return std::unexpected(std::move(running.error()));
  std::vector<TimeEntry> written;
  for (auto& timer : *running) {
    if (!same_account(timer.owner, start.owner)) continue;
    // With now at 10:30, a timer begun at 10:00 ends at 10:30; one whose start is 11:00 ends at
    // 11:00 with zero length, which keeps the end from falling before the start.
    timer.end = stop_time(timer, now);
    timer.updated_at = now;
    if (auto put = wrapped(store::put_entry(db, timer), "stop the running timer"); !put) return std::unexpected(std::move(put.error()));
    written.push_back(std::move(timer));
  }
  // The new timer starts at the same `now` that ended the others, so a timer stopped at 10:30 is
  // followed by one starting at 10:30, with no gap.
  TimeEntry timer{.id = Uuid::v4(),
                  .description = std::move(start.description),
                  .project_id = start.project_id,
                  .tags = std::move(*tags),
                  .start = now,
                  .end = std::nullopt,
                  .owner = std::move(start.owner),
                  .links = std::move(start.links),
                  .source = std::nullopt,
                  .removed = false,
                  .created_at = now,
                  .updated_at = now};
  if (auto put = wrapped(store::put_entry(db, timer), "start the timer"); !put) return std::unexpected(std::move(put.error()));
  written.push_back(std::move(timer));
  return written;
}

Result<TimeEntry> stop_timer(db::Database& db, const Uuid& id, Timestamp now) {
  auto stored = wrapped(store::get_entry(db, id), "read the timer");
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A missing, a removed and an already finished entry get the same answer. The test on `end`
  // keeps a second stop from moving an end that is already set.
  if (!*stored || (*stored)->removed || (*stored)->end) return fail("that timer is not running");
  TimeEntry entry = std::move(**stored);
  entry.end = stop_time(entry, now);
  entry.updated_at = now;
  if (auto put = wrapped(store::put_entry(db, entry), "stop the timer"); !put) return std::unexpected(std::move(put.error()));
  return entry;
}

}  // namespace wendro::daemon::time_tracking
