#include "daemon/session_history/history_snapshot.hpp"

#include <algorithm>
#include <thread>

#include "daemon/core/logging.hpp"
#include "daemon/session_history/collapse_permits.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "util/run_blocking.hpp"
#include "util/terminal/snapshot.hpp"

namespace wendro::daemon::session_history {
namespace {

// The blocking calls below capture by reference only: an owning lambda inside a co_await
// expression is destroyed twice by GCC 12.

const Log& log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}

AsyncPermits& reflow_permits() {
  static AsyncPermits permits(snapshot_reflow_permit_count(std::thread::hardware_concurrency()));
  return permits;
}

struct RecordedOutput {
  std::vector<std::string> lines;
  std::uint64_t last_seq = 0;
};

// Keeps the newest lines whose bytes fit in the replay budget (the newest one always).
void keep_newest(std::vector<std::string>& lines) {
  std::size_t bytes = 0, first = lines.size();
  while (first > 0 && (first == lines.size() || bytes + lines[first - 1].size() <= kSnapshotReplayBytes)) {
    bytes += lines[first - 1].size();
    --first;
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
}

// The newest lines a load gives, asking for more lines until they hold the replay budget or
// the load has no more: stored lines range from a few bytes to whole coalesced chunks. `whole`:
// every line, in one load (none: no line limit).
template <class Load>
Result<RecordedOutput> load_newest(Load load, bool whole) {
  if (whole) return load(std::nullopt);
  for (std::size_t n = kFirstReplayLines;; n *= 4) {
    auto loaded = load(n);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    std::size_t bytes = 0;
    for (const auto& line : loaded->lines) bytes += line.size();
    if (loaded->lines.size() < n || bytes >= kSnapshotReplayBytes || n >= kMaxReplayLines) {
      keep_newest(loaded->lines);
      return loaded;
    }
  }
}

Result<RecordedOutput> stored_output(db::Database& db, const std::string& id, bool whole) {
  return load_newest(
      [&](std::optional<std::size_t> n) -> Result<RecordedOutput> {
        auto lines = db::load_session_output(db, id, n ? static_cast<std::int64_t>(*n) : -1);
        if (!lines) return std::unexpected(std::move(lines.error()));
        return RecordedOutput{std::move(*lines), 0};
      },
      whole);
}

// What a local session recorded: the store's lines followed by those not yet written, or
// whichever of the two this node has; unless `whole`, only the newest, within the replay budget.
boost::asio::awaitable<RecordedOutput> recorded_output(const HistoryContext& ctx, const session::Session& s,
                                                       bool whole) {
  std::shared_ptr<db::SharedPendingOutput> pending;
  {
    std::lock_guard lock(s.output().ring->mutex);
    if (const auto& p = s.output().ring->ring.persistence) pending = p->pending;
  }
  const std::string id = s.id().to_string();
  RecordedOutput out;
  if (pending && ctx.db) {
    auto db = ctx.db;
    auto loaded = co_await run_blocking(ctx.blocking, [&] {
      return load_newest(
          [&](std::optional<std::size_t> n) -> Result<RecordedOutput> {
            auto recent = n ? db::load_recent_session_output(*db, id, *pending, *n)
                            : db::load_all_session_output(*db, id, *pending);
            if (!recent) return std::unexpected(std::move(recent.error()));
            return RecordedOutput{std::move(recent->lines), recent->last_seq};
          },
          whole);
    });
    if (!loaded) {
      log().warn("failed to snapshot session output", {kv("session_id", id), kv("error", loaded.error().to_string())});
      co_return out;
    }
    out = std::move(*loaded);
  } else if (pending) {
    std::lock_guard lock(pending->mutex);
    // The buffer is bounded itself.
    out.lines.assign(pending->buffer.entries.begin(), pending->buffer.entries.end());
    out.last_seq = pending->buffer.last_seq;
    if (!whole) keep_newest(out.lines);
  } else if (ctx.db) {
    auto db = ctx.db;
    auto loaded = co_await run_blocking(ctx.blocking, [&] { return stored_output(*db, id, whole); });
    if (!loaded)
      log().warn("failed to load session output", {kv("session_id", id), kv("error", loaded.error().to_string())});
    else
      out.lines = std::move(loaded->lines);
  }
  co_return out;
}

using ReplayResult = Result<terminal::TerminalSnapshot>;

}  // namespace

std::size_t snapshot_reflow_permit_count(unsigned processors) {
  if (processors <= 3) return 2;
  if (processors < 16) return processors / 2;
  return 8;
}

std::optional<HistoryGeometry> session_history_geometry(const SessionManager& sessions, const Uuid& id) {
  auto s = sessions.find_session(id);
  if (!s) return std::nullopt;
  const std::uint64_t seq = s->output().output_seq->load();
  return s->with_state([&](const session::SessionState& st) {
    return HistoryGeometry{.output_seq = seq,
                           .is_terminal = st.info.mode == SessionMode::Pty,
                           .cols = std::max<std::uint16_t>(st.size.cols, 1)};
  });
}

std::uint16_t snapshot_columns(const std::optional<HistoryGeometry>& geometry, std::optional<std::uint16_t> client_cols) {
  if (geometry && geometry->is_terminal) return geometry->cols;
  return client_cols.value_or(0);
}

boost::asio::awaitable<HistorySnapshot> snapshot_session_output(const HistoryContext& ctx, Uuid id,
                                                                std::optional<std::uint16_t> client_cols) {
  const std::string id_text = id.to_string();
  HistorySnapshot snap;
  auto session = ctx.sessions.find_session(id);
  if (!session) {
    // Only the store knows it: its lines as they were stored.
    snap.cols = client_cols.value_or(0);
    if (ctx.db) {
      auto db = ctx.db;
      auto loaded = co_await run_blocking(ctx.blocking, [&] { return stored_output(*db, id_text, false); });
      if (loaded)
        snap.rows = std::make_shared<const std::vector<std::string>>(std::move(loaded->lines));
      else
        log().warn("failed to load output history: " + loaded.error().to_string(), {kv("session_id", id_text)});
    }
    co_return snap;
  }

  const auto [is_terminal, live] = session->with_state([](const session::SessionState& st) {
    return std::pair{st.info.mode == SessionMode::Pty, st.size};
  });
  // Only a terminal's output is replayed, and only that is cut to the newest: another session's
  // lines are its history as recorded.
  RecordedOutput recorded = co_await recorded_output(ctx, *session, !is_terminal);
  snap.generation = recorded.last_seq;
  if (!is_terminal) {
    snap.cols = client_cols.value_or(0);
    snap.rows = std::make_shared<const std::vector<std::string>>(std::move(recorded.lines));
    co_return snap;
  }

  // The screen starts at the size the last recorded resize gave, else the session's own.
  terminal::TerminalSize start{std::max<std::uint16_t>(live.cols, 1), std::max<std::uint16_t>(live.rows, 1)};
  for (auto it = recorded.lines.rbegin(); it != recorded.lines.rend(); ++it)
    if (auto size = terminal::parse_resize_marker(*it)) {
      start = *size;
      break;
    }
  snap.cols = std::max<std::uint16_t>(start.columns, 1);
  snap.rows_at = start.rows;
  if (recorded.lines.empty()) co_return snap;

  auto lines = std::make_shared<std::vector<std::string>>(std::move(recorded.lines));
  // The permit is awaited here, not on a blocking thread, and held until the replay ends.
  AsyncPermits::Permit permit = co_await reflow_permits().acquire();
  auto replayed = co_await run_blocking(ctx.blocking, [&]() -> ReplayResult {
    try {
      return terminal::snapshot_session_output(*lines, {live.cols, live.rows});
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
  });
  if (!replayed) {
    log().warn("screen collapse task panicked: " + replayed.error().to_string(), {kv("session_id", id_text)});
    co_return snap;
  }
  snap.rows = std::make_shared<const std::vector<std::string>>(std::move(replayed->rendered_lines));
  snap.terminal_modes = std::move(replayed->restore);
  co_return snap;
}

}  // namespace wendro::daemon::session_history
