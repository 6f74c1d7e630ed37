#pragma once
// A session's output that producers have buffered and the store has not yet (fully) kept.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/async/change_signal.hpp"

namespace wendro::db {

// Entries that begin with this text record a terminal size change.
inline constexpr std::string_view kResizeMarker = "__WENDRO_RESIZE__:";

// One stored row of a bounded session as its bound needs it: the bound removes rows by their
// ids, so it never reads them back.
struct StoredRow {
  std::int64_t id = 0;
  std::uint64_t bytes = 0;
  bool marker = false;  // a resize marker, which stays
};
using StoredRows = std::deque<StoredRow>;

struct PendingOutput {
  std::deque<std::string> entries;  // oldest first; the first `persisted` are stored already
  std::size_t persisted = 0;
  std::uint64_t persisted_bytes = 0;  // bytes of the retained stored entries
  std::uint64_t pending_bytes = 0;    // bytes of the entries not yet stored
  std::uint64_t held_offset = 0;      // holder ring position the entries reach; 0: none
  std::uint64_t last_seq = 0;         // newest output chunk published for the session
  bool coalesce = false;              // store entries joined into chunks
  // The stored rows of the session are kept to about this many bytes, the newest part (0: no
  // bound); `stored_bytes` is what the store holds of it, once known.
  std::uint64_t stored_limit = 0;
  std::optional<std::uint64_t> stored_bytes;
  // The stored rows of a bounded session, oldest first, once known (read once, then followed
  // by every write and trim; unknown again after a failed write). Only the writer uses it.
  std::optional<StoredRows> stored_rows;
  // Odd while a write of these entries is being committed; moves on with every write, so that
  // a reader on the read-only connection can tell that the stored rows and the mark agree.
  std::uint64_t write_generation = 0;
  // Unsaved entries dropped so far, oldest first. A write takes the unsaved entries, then writes
  // them without the mutex; the entries it took that were dropped meanwhile are no longer in
  // `entries`, so the mark it moves counts them off first (see `mark_output_persisted`).
  std::uint64_t dropped_unsaved = 0;
  // Set once nothing will write these entries any more (the session's writer stopped): a
  // producer held back by a full buffer no longer waits for room.
  bool writer_stopped = false;

  void push(std::string entry) {
    pending_bytes += entry.size();
    entries.push_back(std::move(entry));
  }
  // Drops the oldest unsaved entry (there is one); its size.
  std::uint64_t drop_oldest_unsaved() {
    auto oldest = entries.begin() + static_cast<std::ptrdiff_t>(persisted);
    const std::uint64_t size = oldest->size();
    pending_bytes -= std::min(pending_bytes, size);
    entries.erase(oldest);
    ++dropped_unsaved;
    return size;
  }
};

// The buffer and the mutex it is shared under (producers and the persistence worker).
struct SharedPendingOutput {
  std::mutex mutex;
  PendingOutput buffer;
  // Told after every write of these entries and when their writer stops, so that a producer
  // that waits for the buffer to drain looks again: tasks listen on `written`, threads wait on
  // `written_cv` (with `mutex`).
  async::ChangeSignal written;
  std::condition_variable written_cv;
  void notify_written() {
    written.notify();
    written_cv.notify_all();
  }
};

// The entries after the persisted mark, and the held offset; the buffer is unchanged.
std::pair<std::vector<std::string>, std::uint64_t> snapshot_pending_output(const PendingOutput& p);

// A write of the `n` oldest unsaved entries went through; `dropped_at_take` is `dropped_unsaved`
// as it was when the write took them. Those of the n dropped meanwhile are gone already: the
// mark moves over the rest only, never over an entry that came after the write took its own.
// Then the oldest stored entries are dropped while more than 4000 are retained, or more than
// 512 whose bytes exceed 1 MiB.
void mark_output_persisted(PendingOutput& p, std::size_t n, std::uint64_t dropped_at_take);

// Joins consecutive entries into chunks of at most `limit` bytes (a longer single entry is a
// chunk of its own); a resize-marker entry closes the chunk and stands alone; empty entries
// add nothing.
std::vector<std::string> coalesce_output_chunks(const std::vector<std::string>& entries, std::size_t limit);

}  // namespace wendro::db
