#include "daemon/db/sessions/output_bound.hpp"

#include <atomic>

#include "daemon/db/sessions/pending_output.hpp"

namespace wendro::db {

namespace {

std::atomic<std::uint64_t> g_trimmed_rows{0};
std::atomic<std::uint64_t> g_trimmed_bytes{0};

// Removed rows and their bytes.
struct Removed {
  std::int64_t rows = 0;
  std::uint64_t bytes = 0;
};

// Removes the session's rows up to `through`, oldest first, resize markers kept: at most
// kMaxTrimmedRowsPerCall of them.
Result<Removed> remove_rows_through(Connection& c, std::string_view session_id, std::int64_t through) {
  auto measure = c.prepare_cached(
      "SELECT coalesce(sum(length(CAST(line AS BLOB))), 0) FROM session_output WHERE id IN (SELECT id FROM"
      " session_output WHERE session_id = ?1 AND id <= ?2 AND substr(line, 1, length(?3)) <> ?3 ORDER BY id LIMIT ?4)");
  if (!measure) return fail_with(measure, "failed to prepare the output trim");
  measure->reset();
  measure->bind(1, session_id).bind(2, through).bind(3, kResizeMarker).bind(4, kMaxTrimmedRowsPerCall);
  auto row = measure->step();
  if (!row) return fail_with(row, "failed to measure the output trim");
  Removed removed;
  if (*row) {
    auto bytes = measure->integer(0);
    if (!bytes) return fail_with(bytes, "failed to measure the output trim");
    removed.bytes = static_cast<std::uint64_t>(*bytes);
  }
  measure->reset();
  auto st = c.prepare_cached(
      "DELETE FROM session_output WHERE id IN (SELECT id FROM session_output WHERE session_id = ?1 AND id <= ?2"
      " AND substr(line, 1, length(?3)) <> ?3 ORDER BY id LIMIT ?4)");
  if (!st) return fail_with(st, "failed to prepare the output trim");
  st->reset();
  st->bind(1, session_id).bind(2, through).bind(3, kResizeMarker).bind(4, kMaxTrimmedRowsPerCall);
  if (auto r = st->run(); !r) return fail_with(r, "failed to trim stored output");
  removed.rows = c.changes();
  return removed;
}

// The newest rows that fit in `limit` bytes (at least one), measured newest first: their
// bytes, and the id of the newest row that does not fit (none: everything fits).
struct NewestPart {
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> first_cut;
};

Result<NewestPart> measure_newest(Connection& c, std::string_view session_id, std::uint64_t limit) {
  auto st = c.prepare_cached(
      "SELECT id, length(CAST(line AS BLOB)) FROM session_output WHERE session_id = ?1 ORDER BY id DESC");
  if (!st) return fail_with(st, "failed to prepare the stored output measure");
  st->reset();
  st->bind(1, session_id);
  NewestPart part;
  bool any = false;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to measure stored output");
    if (!*more) break;
    auto id = st->integer(0);
    auto size = st->integer(1);
    if (!id || !size) return fail_with(id ? size.error() : id.error(), "failed to measure stored output");
    const auto bytes = static_cast<std::uint64_t>(*size);
    if (any && part.bytes + bytes > limit) {
      part.first_cut = *id;
      break;
    }
    part.bytes += bytes;
    any = true;
  }
  st->reset();
  return part;
}

// The oldest rows (resize markers aside) whose bytes reach `excess`: the id of the last one
// and their bytes.
struct OldestPart {
  std::int64_t through = 0;
  std::uint64_t bytes = 0;
};

Result<std::optional<OldestPart>> measure_oldest(Connection& c, std::string_view session_id, std::uint64_t excess) {
  auto st = c.prepare_cached(
      "SELECT id, length(CAST(line AS BLOB)) FROM session_output WHERE session_id = ?1"
      " AND substr(line, 1, length(?2)) <> ?2 ORDER BY id LIMIT ?3");
  if (!st) return fail_with(st, "failed to prepare the stored output measure");
  st->reset();
  st->bind(1, session_id).bind(2, kResizeMarker).bind(3, kMaxTrimmedRowsPerCall);
  std::optional<OldestPart> part;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to measure stored output");
    if (!*more) break;
    auto id = st->integer(0);
    auto size = st->integer(1);
    if (!id || !size) return fail_with(id ? size.error() : id.error(), "failed to measure stored output");
    if (!part) part.emplace();
    part->through = *id;
    part->bytes += static_cast<std::uint64_t>(*size);
    if (part->bytes >= excess) break;
  }
  st->reset();
  return part;
}

}  // namespace

TrimmedOutput trimmed_output_totals() { return {g_trimmed_rows.load(), g_trimmed_bytes.load()}; }

void count_trimmed_output(TrimmedOutput trimmed) {
  g_trimmed_rows += trimmed.rows;
  g_trimmed_bytes += trimmed.bytes;
}

Result<std::optional<std::uint64_t>> bound_stored_output(Connection& c, std::string_view session_id,
                                                         std::uint64_t limit, std::optional<std::uint64_t> stored,
                                                         TrimmedOutput& trimmed) {
  auto note = [&](const Removed& r) {
    trimmed.rows += static_cast<std::uint64_t>(r.rows);
    trimmed.bytes += r.bytes;
  };
  if (limit == 0) return stored;
  if (stored && *stored <= limit) return stored;
  if (!stored) {
    auto newest = measure_newest(c, session_id, limit);
    if (!newest) return pass_error(newest);
    if (!newest->first_cut) return std::optional<std::uint64_t>(newest->bytes);
    auto removed = remove_rows_through(c, session_id, *newest->first_cut);
    if (!removed) return pass_error(removed);
    note(*removed);
    // A full call may have left older rows: they are measured again next time.
    if (removed->rows == kMaxTrimmedRowsPerCall) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(newest->bytes);
  }
  auto oldest = measure_oldest(c, session_id, *stored - limit);
  if (!oldest) return pass_error(oldest);
  if (!*oldest) return stored;  // only resize markers are left
  auto removed = remove_rows_through(c, session_id, (*oldest)->through);
  if (!removed) return pass_error(removed);
  note(*removed);
  const auto freed = (*oldest)->bytes;
  return std::optional<std::uint64_t>(freed >= *stored ? 0 : *stored - freed);
}

}  // namespace wendro::db
