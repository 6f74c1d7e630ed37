#pragma once
// A session's output as its clients' history requests see it: for a terminal session, the
// recorded output replayed through a terminal emulator and written back out as screen rows
// (scrollback and primary screen) plus the text that restores the terminal's remaining state;
// for any other session, the recorded lines as they are.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_history {

// What the history requests work with: the sessions, the store (none: no store on this node)
// and the pool blocking work runs on.
struct HistoryContext {
  SessionManager& sessions;
  db::DatabaseHandle db;
  boost::asio::thread_pool& blocking;
};

using SharedRows = std::shared_ptr<const std::vector<std::string>>;

struct HistorySnapshot {
  SharedRows rows = std::make_shared<const std::vector<std::string>>();
  std::uint64_t generation = 0;  // the last output sequence number the rows cover
  std::uint16_t cols = 0, rows_at = 0;
  std::optional<std::string> terminal_modes;
};

// Read under the session's lock: its current output sequence number, whether it is a terminal
// session and its terminal's columns (1 for 0). None when the session is not in the local map.
struct HistoryGeometry {
  std::uint64_t output_seq = 0;
  bool is_terminal = false;
  std::uint16_t cols = 1;
};
std::optional<HistoryGeometry> session_history_geometry(const SessionManager& sessions, const Uuid& id);

// The width a snapshot is taken at: a terminal's own columns, else the viewer's, else 0.
std::uint16_t snapshot_columns(const std::optional<HistoryGeometry>& geometry, std::optional<std::uint16_t> client_cols);

// A terminal's snapshot reads only the newest recorded output, this many bytes of it: the
// emulator's memory grows with what it is fed, and older output of a huge session has long
// scrolled out of any scrollback. So does a session known only to the store, whose lines may be
// a terminal's. Lines are asked for in growing counts until they hold the budget.
inline constexpr std::size_t kSnapshotReplayBytes = 1u << 20;
inline constexpr std::size_t kFirstReplayLines = 256;
inline constexpr std::size_t kMaxReplayLines = 1u << 20;

// Never fails: a failed load or replay is logged at WARN and gives no rows. Replays run on the
// blocking pool, at most `snapshot_reflow_permits` at a time.
boost::asio::awaitable<HistorySnapshot> snapshot_session_output(const HistoryContext& ctx, Uuid id,
                                                                std::optional<std::uint16_t> client_cols);

// How many replays may run at once for this many processors (0: unknown).
std::size_t snapshot_reflow_permit_count(unsigned processors);

}  // namespace wendro::daemon::session_history
