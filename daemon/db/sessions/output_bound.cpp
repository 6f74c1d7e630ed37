/*
 * Keeps a session's stored output within a byte limit by deleting its oldest rows while leaving
 * resize markers in place. load_stored_rows measures the table once into a list in id order, and
 * bound_stored_rows then works from that list and the caller's running byte total. Trims reach the
 * process-wide totals only through count_trimmed_output.
 */
#include "daemon/db/sessions/output_bound.hpp"

#include <atomic>

#include "daemon/db/sessions/pending_output.hpp"

namespace wendro::db {

namespace {

std::atomic<std::uint64_t> g_trimmed_rows{0};
std::atomic<std::uint64_t> g_trimmed_bytes{0};

// Removes the session's rows with ids from `first` to `last`; the count removed.
Result<std::int64_t> remove_id_range(Connection& c, std::string_view session_id, std::int64_t first, std::int64_t last) {
  auto st = c.prepare_cached("DELETE FROM session_output WHERE session_id = ?1 AND id BETWEEN ?2 AND ?3");
  if (!st) return fail_with(st, "failed to prepare the output trim");
  st->reset();
  st->bind(1, session_id).bind(2, first).bind(3, last);
  if (auto r = st->run(); !r) return fail_with(r, "failed to trim stored output");
  return c.changes();
}

}  // namespace

// The two loads are separate, so a concurrent trim can show in one number and not yet in the
// other.
TrimmedOutput trimmed_output_totals() { return {g_trimmed_rows.load(), g_trimmed_bytes.load()}; }

void count_trimmed_output(TrimmedOutput trimmed) {
  g_trimmed_rows += trimmed.rows;
  g_trimmed_bytes += trimmed.bytes;
}

Result<StoredRows> load_stored_rows(Connection& c, std::string_view session_id) {
  // The cast makes length() count bytes; on text it would count characters. The third column is 1
  // when the line starts with the marker text.
  auto st = c.prepare_cached(
      "SELECT id, length(CAST(line AS BLOB)), substr(line, 1, length(?2)) = ?2 FROM session_output"
      " WHERE session_id = ?1 ORDER BY id");
  if (!st) return fail_with(st, "failed to prepare the stored output measure");
  st->reset();
  st->bind(1, session_id).bind(2, kResizeMarker);
  StoredRows rows;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to measure stored output");
    if (!*more) break;
    auto id = st->integer(0);
    auto size = st->integer(1);
    auto marker = st->integer(2);
    if (!id || !size || !marker)
      return fail_with(!id ? id.error() : !size ? size.error() : marker.error(), "failed to measure stored output");
    rows.push_back({*id, static_cast<std::uint64_t>(*size), *marker != 0});
  }
  st->reset();
  return rows;
}

// A limit of 0 means unbounded. With limit 100 and rows of 40, 40 (marker), 50 and 30 bytes, the
// 40 and the 50 go in two deletes, leaving the marker and the 30, so `stored` drops from 160 to
// 70.
Result<void> bound_stored_rows(Connection& c, std::string_view session_id, std::uint64_t limit, StoredRows& rows,
                               std::uint64_t& stored, TrimmedOutput& trimmed) {
  if (limit == 0 || stored <= limit) return {};
  // The oldest rows that bring the bytes within the bound, markers passed over: removed in runs
  // of neighbouring rows (another session's rows between two ids are not touched).
  StoredRows kept_markers;
  std::int64_t removed_rows = 0;
  std::uint64_t removed_bytes = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> run;
  std::int64_t expected = 0, removed = 0;
  auto flush = [&]() -> Result<void> {
    if (!run) return {};
    auto n = remove_id_range(c, session_id, run->first, run->second);
    if (!n) return pass_error(n);
    removed += *n;
    run.reset();
    return {};
  };
  // Markers do not count towards the row cap. Reaching the cap still succeeds, with `stored`
  // possibly above the limit.
  while (!rows.empty() && stored - removed_bytes > limit && removed_rows < kMaxTrimmedRowsPerCall) {
    const StoredRow row = rows.front();
    rows.pop_front();
    if (row.marker) {
      // The run must end before the marker, or a later row would stretch the id range across it.
      if (auto r = flush(); !r) return r;
      kept_markers.push_back(row);
      continue;
    }
    if (run)
      run->second = row.id;
    else
      run.emplace(row.id, row.id);
    ++removed_rows;
    ++expected;
    removed_bytes += row.bytes;
  }
  if (auto r = flush(); !r) return r;
  // The markers are older than whatever remains, so putting them in front restores id order.
  rows.insert(rows.begin(), kept_markers.begin(), kept_markers.end());
  if (removed != expected) return fail("the stored output rows differ from what the bound knew of them");
  stored -= removed_bytes;
  trimmed.rows += static_cast<std::uint64_t>(removed_rows);
  trimmed.bytes += removed_bytes;
  return {};
}

}  // namespace wendro::db
