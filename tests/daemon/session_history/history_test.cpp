// The history requests over a session's recorded output: the tail and whole-snapshot forms
// answer with exactly the texts the terminal snapshot gives for the same bytes, whether the
// output sits in the store, in the pending buffer or in both; pages are cut from the snapshot
// a tail fetch cached; long answers are split into messages.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/record.hpp"
#include "daemon/session_history/history_requests.hpp"
#include "daemon/session_history/snapshot_cache.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/terminal/snapshot.hpp"

namespace wendro::daemon::session_history {
namespace {

using server_message::SessionHistory;
using server_message::SessionHistoryPage;

class History : public ::testing::Test {
 protected:
  History() { clear_history_snapshots(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out = co_await std::move(task); },
                          boost::asio::detached);
    io.run();
    return std::move(*out);
  }

  // A terminal session whose output goes to a pending buffer (and the store, when it has one).
  std::shared_ptr<session::Session> terminal(std::uint16_t cols, std::uint16_t rows, bool stored = false,
                                             SessionMode mode = SessionMode::Pty) {
    session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.mode = mode;
    state.size = {cols, rows};
    auto s = std::make_shared<session::Session>(std::move(state));
    pending_ = std::make_shared<db::SharedPendingOutput>();
    pending_->buffer.coalesce = true;
    {
      std::lock_guard lock(s->output().ring->mutex);
      session::attach_output_persistence(s->output().ring->ring, {.pending = pending_, .session_id = s->id().to_string()});
    }
    if (stored) {
      EXPECT_TRUE(db::save_session(*db_, session::session_row_from_info(s->info()), {}));
    }
    sessions_.insert_session(s);
    return s;
  }
  void publish(session::Session& s, std::string text) { session::publish_output_chunk(s.output(), std::move(text)); }

  std::vector<SessionHistory> history(const Uuid& id, GetSessionHistory req, bool with_db = true) {
    req.session_id = id;
    HistoryContext ctx{sessions_, with_db ? db_ : nullptr, blocking_};
    std::vector<SessionHistory> out;
    for (auto& m : run(get_session_history(ctx, req))) out.push_back(*m.get<SessionHistory>());
    return out;
  }
  SessionHistoryPage page(const Uuid& id, std::uint64_t generation, std::uint64_t before_row, std::uint32_t max_rows) {
    HistoryContext ctx{sessions_, db_, blocking_};
    GetSessionHistoryPage req{.session_id = id, .generation = generation, .before_row = before_row, .max_rows = max_rows};
    auto replies = run(get_session_history_page(ctx, req));
    EXPECT_EQ(replies.size(), 1u);
    return *replies.at(0).get<SessionHistoryPage>();
  }

  db::testing::TempDir dir_;
  db::DatabaseHandle db_ = *db::testing::open_fresh_store(dir_.file("store.sqlite3"));
  boost::asio::thread_pool blocking_{2};
  SessionManager sessions_{std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("e", 8)};
  std::shared_ptr<db::SharedPendingOutput> pending_;
};

std::vector<std::string> joined(const std::vector<SessionHistory>& replies) {
  std::vector<std::string> lines;
  for (const auto& r : replies) lines.insert(lines.end(), r.lines.begin(), r.lines.end());
  return lines;
}

TEST_F(History, SnapshotFormsGiveTheTerminalsTexts) {
  const std::vector<std::string> output = {"__WENDRO_RESIZE__:20x4", "one\r\n", "two\r\n\x1b[?2004h",
                                           "__WENDRO_RESIZE__:12x3", "three \xe4\xb8\xad e\xcc\x81 ca", "f\xc3",
                                           "\xa9\r\n\x1b[?1049h\x1b[Hfull screen"};
  const auto expected = terminal::snapshot_session_output(output, {80, 24});
  ASSERT_TRUE(expected.restore);
  // Where the output sits does not change the answer: all pending, half stored, no store.
  for (int where = 0; where < 3; ++where) {
    clear_history_snapshots();
    auto s = terminal(80, 24, where == 1);
    for (std::size_t i = 0; i < output.size(); ++i) {
      publish(*s, output[i]);
      if (where == 1 && i == 3) {
        ASSERT_TRUE(db::append_session_output(*db_, s->id().to_string(), *pending_));
      }
    }
    const bool with_db = where != 2;
    auto whole = history(s->id(), {}, with_db);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].lines, expected.rendered_lines) << where;
    EXPECT_EQ(whole[0].terminal_modes, expected.restore) << where;
    EXPECT_EQ(whole[0].last_seq, output.size());
    EXPECT_EQ(whole[0].snapshot_cols, 12);
    EXPECT_EQ(whole[0].snapshot_rows, 3);
    EXPECT_FALSE(whole[0].generation);

    auto tail = history(s->id(), {.tail_rows = 2}, with_db);
    ASSERT_EQ(tail.size(), 1u);
    const auto n = expected.rendered_lines.size();
    EXPECT_EQ(tail[0].lines, std::vector<std::string>(expected.rendered_lines.end() - 2, expected.rendered_lines.end()));
    EXPECT_EQ(tail[0].start_row, n - 2);
    EXPECT_EQ(tail[0].total_rows, n);
    EXPECT_EQ(tail[0].generation, output.size());
    EXPECT_EQ(tail[0].terminal_modes, expected.restore);
    // More rows than the snapshot has: all of them.
    auto all = history(s->id(), {.tail_rows = 1000}, with_db);
    EXPECT_EQ(all[0].lines, expected.rendered_lines);
    EXPECT_EQ(all[0].start_row, 0u);
  }
}

// A huge session is snapshot from its newest output only: the replay's memory follows what it
// is fed. The oldest lines are beyond the budget; the newest are all there.
TEST_F(History, AHugeSessionIsSnapshotFromItsNewestOutput) {
  const std::size_t lines = 3 * kSnapshotReplayBytes / 32;
  for (int where = 0; where < 3; ++where) {
    clear_history_snapshots();
    auto s = terminal(80, 24, where == 1);
    std::string chunk;
    for (std::size_t i = 0; i < lines; ++i) {
      chunk += fmt::format("line {:08} of the huge output\r\n", i);
      if (chunk.size() < 4096 && i + 1 < lines) continue;
      publish(*s, std::move(chunk));
      chunk.clear();
      if (where == 1 && i > lines / 2 && i < lines / 2 + 200) {
        ASSERT_TRUE(db::append_session_output(*db_, s->id().to_string(), *pending_));
      }
    }
    auto rows = joined(history(s->id(), {}, where != 2));
    ASSERT_FALSE(rows.empty()) << where;
    std::size_t bytes = 0;
    for (const auto& row : rows) bytes += row.size();
    EXPECT_LE(bytes, 2 * kSnapshotReplayBytes) << where;
    EXPECT_EQ(rows.front().find("line 00000000"), std::string::npos) << where;
    const std::string last = fmt::format("line {:08} of", lines - 1);
    bool found = false;
    for (const auto& row : rows) found = found || row.find(last) != std::string::npos;
    EXPECT_TRUE(found) << where;
  }
  // An agent session's lines are not replayed: its whole history comes back.
  auto agent = terminal(80, 24, false, SessionMode::Sdk);
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 3 * kSnapshotReplayBytes / 4096; ++i) {
    sent.push_back(fmt::format("{{\"line\":{}}}", i) + std::string(4096, ' '));
    publish(*agent, sent.back());
  }
  EXPECT_EQ(joined(history(agent->id(), {}, false)), sent);
}

TEST_F(History, PagesComeFromTheCachedSnapshotUntilItIsReplaced) {
  auto s = terminal(10, 3);
  publish(*s, "__WENDRO_RESIZE__:10x3");
  for (int i = 0; i < 30; ++i) publish(*s, "line " + std::to_string(i) + "\r\n");
  auto tail = history(s->id(), {.tail_rows = 5});
  const auto gen = *tail[0].generation;
  const auto total = *tail[0].total_rows;
  // An idle terminal is answered from the cache: a marked entry of the same generation comes back.
  HistorySnapshot marked;
  marked.generation = gen;
  marked.cols = 10;
  marked.rows = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"cached"});
  store_history_snapshot(s->id(), 10, marked);
  EXPECT_EQ(history(s->id(), {.tail_rows = 5})[0].lines, std::vector<std::string>{"cached"});
  // Put the real snapshot back, then page through it; new output does not disturb the pages.
  clear_history_snapshots();
  tail = history(s->id(), {.tail_rows = 5});
  publish(*s, "more\r\n");
  auto p = page(s->id(), gen, *tail[0].start_row, 4);
  EXPECT_FALSE(p.stale);
  EXPECT_EQ(p.total_rows, total);
  EXPECT_EQ(p.start_row, *tail[0].start_row - 4);
  EXPECT_EQ(p.lines.size(), 4u);
  EXPECT_EQ(p.lines[0], "line " + std::to_string(p.start_row) + "\r\n");
  EXPECT_EQ(page(s->id(), gen, 0, 10).lines.size(), 0u);
  EXPECT_EQ(page(s->id(), gen, total, 5000).lines.size(), std::min<std::size_t>(total, 2000));
  // A later tail fetch replaces the entry: the old generation's pages are stale.
  history(s->id(), {.tail_rows = 5});
  p = page(s->id(), gen, 10, 4);
  EXPECT_TRUE(p.stale);
  EXPECT_TRUE(p.lines.empty());
  EXPECT_EQ(p.start_row, 0u);
  EXPECT_EQ(p.generation, gen);
}

TEST_F(History, RawLinesAndSessionsKnownOnlyToTheStore) {
  auto s = terminal(80, 24, true);
  for (const char* text : {"__WENDRO_RESIZE__:80x24", "a\r\n", "b\r\n", "__WENDRO_RESIZE__:90x24", "c\r\n"})
    publish(*s, text);
  // Markers never reach a raw answer of a live session.
  EXPECT_EQ(joined(history(s->id(), {.limit = rec::Usize(10)})), (std::vector<std::string>{"a\r\n", "b\r\n", "c\r\n"}));
  EXPECT_EQ(history(s->id(), {.limit = rec::Usize(10)})[0].last_seq, 5u);
  auto none = history(s->id(), {.limit = rec::Usize(0), .tail_rows = 3});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].lines.empty());
  EXPECT_FALSE(none[0].total_rows);  // the line cap wins over the row count

  // Once the record is gone, the store's lines come back as stored, markers included.
  ASSERT_TRUE(db::append_session_output(*db_, s->id().to_string(), *pending_));
  sessions_.remove_session(s->id());
  auto stored = joined(history(s->id(), {.limit = rec::Usize(100)}));
  ASSERT_FALSE(stored.empty());
  EXPECT_TRUE(stored.front().starts_with("__WENDRO_RESIZE__:"));
  auto snap = history(s->id(), {.client_cols = 33});
  EXPECT_EQ(snap[0].snapshot_cols, 33);
  EXPECT_EQ(snap[0].last_seq, 0u);
  EXPECT_EQ(joined(history(Uuid::v4(), {})), std::vector<std::string>{});
}

TEST(HistoryReplies, LongAnswersAreSplit) {
  const Uuid id = Uuid::v4(), req = Uuid::v4();
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {std::vector<std::string>(2500, "x"), {1000, 1000, 500}},
      {{std::string(40000, 'a'), std::string(30000, 'b'), "c"}, {1, 2}},
      {{std::string(70000, 'a'), "b"}, {1, 1}},
      {{}, {0}},
  };
  for (const auto& c : cases) {
    auto replies = session_history_replies(id, req, 7, c.lines, HistoryPaging{5, 1, 7}, "modes", SnapshotSize{80, 24});
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      sizes.push_back(replies[i].lines.size());
      EXPECT_EQ(replies[i].more, i + 1 < replies.size());
      EXPECT_EQ(replies[i].terminal_modes.has_value(), i + 1 == replies.size());
      EXPECT_EQ(replies[i].total_rows, 5u);
      EXPECT_EQ(replies[i].snapshot_cols, 80);
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(HistorySnapshotPermits, FollowTheProcessorCount) {
  for (auto [cpus, permits] : {std::pair{0u, 2u}, {3u, 2u}, {4u, 2u}, {8u, 4u}, {15u, 7u}, {16u, 8u}, {64u, 8u}})
    EXPECT_EQ(snapshot_reflow_permit_count(cpus), permits) << cpus;
}

}  // namespace
}  // namespace wendro::daemon::session_history
