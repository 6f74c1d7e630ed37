/*
 * Moves a session's buffered output towards the store. A writer copies the unsaved entries, may
 * join them into larger rows, and after its commit moves the mark that splits the buffer into
 * stored and unsaved entries. Nothing here locks, so callers hold the buffer's mutex around the
 * functions that take a `PendingOutput`.
 */
#include "daemon/db/sessions/pending_output.hpp"

#include <algorithm>

namespace wendro::db {

std::pair<std::vector<std::string>, std::uint64_t> snapshot_pending_output(const PendingOutput& p) {
  std::vector<std::string> out(p.entries.begin() + static_cast<std::ptrdiff_t>(std::min(p.persisted, p.entries.size())),
                               p.entries.end());
  return {std::move(out), p.held_offset};
}

void mark_output_persisted(PendingOutput& p, std::size_t n, std::uint64_t dropped_at_take) {
  // Drops take the oldest unsaved entries, the same ones the write took first: with 5 taken and 2
  // dropped since, the mark moves over 3.
  const std::uint64_t gone = p.dropped_unsaved - std::min(p.dropped_unsaved, dropped_at_take);
  n -= static_cast<std::size_t>(std::min<std::uint64_t>(n, gone));
  n = std::min(n, p.entries.size() - std::min(p.persisted, p.entries.size()));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t len = p.entries[p.persisted + i].size();
    p.persisted_bytes += len;
    p.pending_bytes -= std::min(p.pending_bytes, len);
  }
  p.persisted += n;
  while (p.persisted > 4000 || (p.persisted > 512 && p.persisted_bytes > 1048576)) {
    p.persisted_bytes -= std::min<std::uint64_t>(p.persisted_bytes, p.entries.front().size());
    p.entries.pop_front();
    --p.persisted;
  }
}

std::vector<std::string> coalesce_output_chunks(const std::vector<std::string>& entries, std::size_t limit) {
  std::vector<std::string> chunks;
  std::string current;
  for (const std::string& e : entries) {
    if (e.size() >= kResizeMarker.size() && e.starts_with(kResizeMarker)) {
      if (!current.empty()) chunks.push_back(std::exchange(current, {}));
      chunks.push_back(e);
      continue;
    }
    if (e.empty()) continue;
    // The chunk is closed before it would pass the limit: at 65536, entries of 40000 and 30000
    // bytes become two chunks.
    if (!current.empty() && current.size() + e.size() > limit) chunks.push_back(std::exchange(current, {}));
    current += e;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace wendro::db
