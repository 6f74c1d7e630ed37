#include "daemon/session_history/history_requests.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session_history/snapshot_cache.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_history {
namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}

bool is_marker(const std::string& line) { return line.starts_with(db::kResizeMarker); }

std::vector<ServerMessage> as_messages(std::vector<SessionHistory> replies) {
  std::vector<ServerMessage> out;
  out.reserve(replies.size());
  for (auto& r : replies) out.push_back(ServerMessage::make(std::move(r)));
  return out;
}

std::optional<SnapshotSize> size_of(const HistorySnapshot& s) { return SnapshotSize{s.cols, s.rows_at}; }

// Up to `n` stored lines, oldest first; a failure is logged and gives none.
boost::asio::awaitable<std::vector<std::string>> stored_lines(const HistoryContext& ctx, const std::string& id,
                                                              std::size_t n) {
  if (!ctx.db) co_return std::vector<std::string>{};
  auto db = ctx.db;
  const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
  auto loaded = co_await run_blocking(ctx.blocking, [&] { return db::load_session_output(*db, id, limit); });
  if (!loaded) {
    log().warn("failed to load output history: " + loaded.error().to_string(), {kv("session_id", id)});
    co_return std::vector<std::string>{};
  }
  co_return std::move(*loaded);
}

boost::asio::awaitable<std::vector<ServerMessage>> raw_lines(const HistoryContext& ctx, const GetSessionHistory& req,
                                                             std::size_t n) {
  const std::string id = req.session_id.to_string();
  auto session = ctx.sessions.find_session(req.session_id);
  if (!session) {
    // Known only from the store: the lines come back as stored, markers included.
    auto lines = co_await stored_lines(ctx, id, n);
    co_return as_messages(session_history_replies(req.session_id, req.request_id, 0, lines, {}, {}, {}));
  }
  std::shared_ptr<db::SharedPendingOutput> pending;
  {
    std::lock_guard lock(session->output().ring->mutex);
    if (const auto& p = session->output().ring->ring.persistence) pending = p->pending;
  }
  std::vector<std::string> lines;
  std::uint64_t last_seq = 0;
  if (pending && ctx.db) {
    auto db = ctx.db;
    auto tail = co_await run_blocking(ctx.blocking, [&] {
      return db::load_recent_session_output(*db, id, *pending, n);
    });
    if (tail) {
      lines = std::move(tail->lines);
      last_seq = tail->last_seq;
    } else {
      log().warn("failed to load output tail", {kv("session_id", id), kv("error", tail.error().to_string())});
    }
  } else if (pending) {
    std::lock_guard lock(pending->mutex);
    const auto& entries = pending->buffer.entries;
    const std::size_t take = std::min(n, entries.size());
    lines.assign(entries.end() - static_cast<std::ptrdiff_t>(take), entries.end());
    last_seq = pending->buffer.last_seq;
  }
  std::erase_if(lines, is_marker);
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  if (lines.empty() && n > 0) {
    lines = co_await stored_lines(ctx, id, n);
    std::erase_if(lines, is_marker);
  }
  co_return as_messages(session_history_replies(req.session_id, req.request_id, last_seq, lines, {}, {}, {}));
}

boost::asio::awaitable<std::vector<ServerMessage>> tail_rows(const HistoryContext& ctx, const GetSessionHistory& req,
                                                             std::uint32_t t) {
  const auto geometry = session_history_geometry(ctx.sessions, req.session_id);
  std::optional<HistorySnapshot> snap;
  if (geometry)
    snap = lookup_history_snapshot(req.session_id, snapshot_columns(geometry, req.client_cols), geometry->output_seq);
  if (!snap) {
    snap = co_await snapshot_session_output(ctx, req.session_id, req.client_cols);
    store_history_snapshot(req.session_id, snap->cols, *snap);
  }
  const auto& rows = *snap->rows;
  const std::size_t r = rows.size(), k = std::min<std::size_t>(t, r);
  std::vector<std::string> lines(rows.end() - static_cast<std::ptrdiff_t>(k), rows.end());
  const HistoryPaging paging{.total_rows = r, .start_row = r - k, .generation = snap->generation};
  co_return as_messages(session_history_replies(req.session_id, req.request_id, snap->generation, lines, paging,
                                                snap->terminal_modes, size_of(*snap)));
}

boost::asio::awaitable<std::vector<ServerMessage>> whole_snapshot(const HistoryContext& ctx,
                                                                  const GetSessionHistory& req) {
  auto snap = co_await snapshot_session_output(ctx, req.session_id, req.client_cols);
  co_return as_messages(session_history_replies(req.session_id, req.request_id, snap.generation, *snap.rows, {},
                                                snap.terminal_modes, size_of(snap)));
}

}  // namespace

std::vector<SessionHistory> session_history_replies(const Uuid& session_id, const Uuid& request_id,
                                                    std::uint64_t last_seq, const std::vector<std::string>& lines,
                                                    std::optional<HistoryPaging> paging,
                                                    std::optional<std::string> terminal_modes,
                                                    std::optional<SnapshotSize> size) {
  auto message = [&] {
    SessionHistory m;
    m.session_id = session_id;
    m.request_id = request_id;
    m.last_seq = last_seq;
    if (size) {
      m.snapshot_cols = size->cols;
      m.snapshot_rows = size->rows;
    }
    if (paging) {
      m.total_rows = paging->total_rows;
      m.start_row = paging->start_row;
      m.generation = paging->generation;
    }
    return m;
  };
  std::vector<SessionHistory> out{message()};
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    auto& current = out.back();
    if (!current.lines.empty() &&
        (current.lines.size() >= kHistoryMessageLines || bytes + line.size() > kHistoryMessageBytes)) {
      out.push_back(message());
      bytes = 0;
    }
    out.back().lines.push_back(line);
    bytes += line.size();
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i].more = true;
  out.back().terminal_modes = std::move(terminal_modes);
  return out;
}

boost::asio::awaitable<std::vector<ServerMessage>> get_session_history(const HistoryContext& ctx,
                                                                       GetSessionHistory request) {
  log().debug("get_session_history: received request",
              {kv("session_id", request.session_id.to_string()),
               kv("limit", request.limit ? std::to_string(request.limit->value) : std::string("none")),
               kv("tail_rows", request.tail_rows ? std::to_string(*request.tail_rows) : std::string("none"))});
  if (request.limit) co_return co_await raw_lines(ctx, request, request.limit->value);
  if (request.tail_rows) co_return co_await tail_rows(ctx, request, *request.tail_rows);
  co_return co_await whole_snapshot(ctx, request);
}

boost::asio::awaitable<std::vector<ServerMessage>> get_session_history_page(const HistoryContext& ctx,
                                                                            GetSessionHistoryPage request) {
  log().debug("get_session_history_page: received request",
              {kv("session_id", request.session_id.to_string()), kv("generation", request.generation),
               kv("before_row", request.before_row), kv("max_rows", request.max_rows)});
  const std::uint64_t m = std::min(request.max_rows, kHistoryPageRows);
  const auto geometry = session_history_geometry(ctx.sessions, request.session_id);
  const std::uint16_t cols = snapshot_columns(geometry, request.client_cols);
  auto snap = lookup_history_snapshot(request.session_id, cols, request.generation);
  SessionHistoryPage page{.session_id = request.session_id, .generation = request.generation};
  if (!snap) {
    auto fresh = co_await snapshot_session_output(ctx, request.session_id, request.client_cols);
    store_history_snapshot(request.session_id, fresh.cols, fresh);
    if (fresh.generation != request.generation) {
      page.total_rows = fresh.rows->size();
      page.stale = true;
      co_return std::vector<ServerMessage>{ServerMessage::make(std::move(page))};
    }
    snap = std::move(fresh);
  }
  const auto& rows = *snap->rows;
  const std::uint64_t r = rows.size();
  const std::uint64_t e = std::min(r, request.before_row);
  const std::uint64_t s = e >= m ? e - m : 0;
  page.start_row = s;
  page.total_rows = r;
  page.lines.assign(rows.begin() + static_cast<std::ptrdiff_t>(s), rows.begin() + static_cast<std::ptrdiff_t>(e));
  co_return std::vector<ServerMessage>{ServerMessage::make(std::move(page))};
}

}  // namespace wendro::daemon::session_history
