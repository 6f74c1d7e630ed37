// The board as `get_factory_board` sends it, written from the records' kept wire texts, and the
// parsed copies behind it, which must follow every writer of the store.

#include "daemon/factory/engine/snapshots.hpp"

#include <algorithm>

#include "daemon/db/engine/timed_lock.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/record_cache.hpp"
#include "daemon/factory/internal_state.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

// Compares the board text sent to clients with the one serialized from the full view, and checks
// that snapshots, overviews and parsed cards agree with the store. Two helpers reach the same
// board by different routes: expected() builds the whole view and serializes it, while message()
// takes the text written from the stored records. The tests change the store through the engine's
// card writer, through database saves that go around it, or through raw SQL, then read again and
// compare. Since the parsed copies outlive a single read, several tests read once before the
// change so that there is something old to be wrongly reused.
class BoardMessage : public testing::EngineFixture {
 protected:
  // The reference side of the comparison. A failed read gives a serialized empty board here but an
  // empty text in message(), so two failed reads cannot pass as equal.
  std::string expected() {
    auto board = factory_view_snapshot(*engine_);
    EXPECT_TRUE(board) << board.error().to_string();
    return to_json(ServerMessage::make(server_message::FactoryBoard{board.value_or(FactoryBoard{})}));
  }
  std::string message() {
    auto text = factory_board_message(*engine_);
    EXPECT_TRUE(text) << text.error().to_string();
    return text.value_or("");
  }

  // Saves a run directly in the database instead of starting one through the engine, so a test can
  // pick its state, creation time and bookkeeping freely. Each run costs 100 micros, which the
  // statistics test adds up. The ASSERT only leaves this helper on failure; the calling test goes
  // on.
  void run_of(const FactoryProject& project, const FactoryCard& card, Timestamp created,
              FactoryState state = FactoryState::CiWait, const Internal& internal = {}) {
    FactoryItem item;
    item.id = Uuid::v4();
    item.project_id = project.id;
    item.card_id = card.id;
    item.title = card.title;
    item.state = state;
    item.pull_number = 7;
    item.cost_micros = 100;
    item.created_at = item.updated_at = created;
    ASSERT_TRUE(db::save_factory_item(*db_, rec::to_value(item), write_internal(internal)));
  }

  // Changes rows behind the engine's back. The write lock is held by the guard and given up when
  // the helper returns, before the test reads again.
  void exec(db::Sql sql) {
    auto guard = db::lock_db(db_->writer());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->conn().exec(sql));
  }

  // Takes each title from the kept wire text, not from the parsed record beside it, so a stale
  // text shows up here. The sort keeps the comparison free of the order in which cards are loaded.
  std::vector<std::string> titles() {
    auto cards = load_parsed_cards(*engine_);
    EXPECT_TRUE(cards) << cards.error().to_string();
    std::vector<std::string> out;
    for (const auto& c : cards.value_or(ParsedList<CardSummary>{})) out.push_back(card_from_wire(c->wire)->title);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BoardMessage, IsTheMessageWrittenFromTheViewBeforeAndAfterChanges) {
  const auto project = saved(folder_project("alpha"));
  auto gone = folder_project("gone");
  gone.removed = true;
  // Stored without a save request, because such a request refuses a removed project that was never
  // stored.
  ASSERT_TRUE(store_project(*engine_, gone));
  // The quotes and the non-ASCII letter make both routes escape the title; a difference in
  // escaping would break the equality below.
  auto first = card(project, "first \"quoted\" é", FactoryColumn::Ready);
  const auto second = card(project, "second", FactoryColumn::Done);
  auto removed = card(project, "dropped card");
  removed.removed = true;
  ASSERT_TRUE(update_card(*engine_, removed, false, true, std::nullopt));
  run_of(project, second, Timestamp(1'800'000'000, 0));
  run_of(project, first, Timestamp(1'800'000'100, 0));
  FactoryDefaults defaults;
  defaults.id = Uuid::v4();
  defaults.factory_toml = "check = \"true\"\n";
  ASSERT_TRUE(db::save_factory_defaults(*db_, rec::to_value(defaults)));

  const std::string before = message();
  EXPECT_EQ(before, expected());
  EXPECT_EQ(before.find("dropped card"), std::string::npos) << "removed cards and projects stay out";
  EXPECT_EQ(before.find("\"gone\""), std::string::npos);

  // A change through the card writer and one written by another writer of the store.
  first.labels = {"bug"};
  ASSERT_TRUE(update_card(*engine_, first, false, true, std::nullopt));
  // Read back from the store and saved around the engine's card writer, as a peer's copy would
  // arrive. The update time is moved forward because a save keeps only a newer or equal copy.
  auto other = stored(second.id);
  other.title = "second, from a peer";
  other.updated_at = Timestamp::now();
  ASSERT_TRUE(db::save_factory_card(*db_, rec::to_value(other)));
  const std::string after = message();
  EXPECT_EQ(after, expected());
  EXPECT_NE(after.find("second, from a peer"), std::string::npos);
  EXPECT_NE(after.find("\"bug\""), std::string::npos);

  // The overview read from the store's summaries is the one made of the whole view.
  auto view = factory_view_snapshot(*engine_);
  auto overviews = factory_overviews(*engine_);
  ASSERT_TRUE(view && overviews);
  EXPECT_EQ(*overviews, project_overviews(*view));
  ASSERT_EQ(overviews->size(), 1u);
  // The dropped card is missing from the counts: three cards were made in this project, and only
  // the Ready and Done ones remain.
  EXPECT_EQ((*overviews)[0].cards, (std::map<std::string, std::uint32_t>{{"done", 1}, {"ready", 1}}));
}

TEST_F(BoardMessage, TheNodeSnapshotCountsWorkingRunsAndEachProjectsStatistics) {
  bool goals = true;  // the card journal is on throughout
  // The lambda reads the local variable by reference at each call, so setting it to false further
  // down switches goals off without binding again. Other flags are on.
  engine_->bind_flags([&goals](std::string_view name) { return name != "factory.goals" || goals; });
  const auto project = saved(folder_project("alpha"));
  const auto goal = card(project, "goal", FactoryColumn::Done);
  const auto t = Timestamp::now();
  // The rework mark and the stop count are put only in the internal bookkeeping, not on the item
  // that run_of saves. The snapshot must therefore copy them onto the item it shows.
  Internal reworked;
  reworked.reworked = true;
  reworked.context.context_stops = 3;
  run_of(project, goal, t, FactoryState::Merged, reworked);
  run_of(project, goal, t, FactoryState::Coding);
  for (auto idle : {FactoryState::Queued, FactoryState::SelfVerify, FactoryState::WaitingOwner}) run_of(project, goal, t, idle);
  // The card is added while the project is still live; only then is the project removed, so the
  // card itself is never marked as removed.
  auto hidden = saved(folder_project("hidden"));
  card(hidden, "left with its project");
  hidden.removed = true;
  ASSERT_TRUE(save_project_request(*engine_, hidden, checks()));

  auto snapshot = build_factory_snapshot(*engine_);
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_EQ(snapshot->running, 1u) << "only the coding run works; queued and waiting runs do not";
  EXPECT_EQ(snapshot->max_running, 8u);
  ASSERT_EQ(snapshot->stats.size(), 1u);
  const auto& stats = snapshot->stats[0];
  EXPECT_EQ(stats.project_id, project.id);
  EXPECT_EQ(stats.stats.merged, 1u);
  EXPECT_EQ(stats.stats.reworked, 1u);
  // Of the five runs only the one in WaitingOwner counts; Queued and SelfVerify wait on something
  // else.
  EXPECT_EQ(stats.stats.waiting_on_owner, 1u);
  EXPECT_EQ(stats.stats.done_goals, 1u);
  // The cost of a done goal is that of all its runs, not just the merged one: five runs of 100
  // micros give 500.
  EXPECT_EQ(stats.stats.done_goal_cost_micros, 500);
  const auto merged = std::find_if(snapshot->items.begin(), snapshot->items.end(),
                                   [](const FactoryItem& i) { return i.state == FactoryState::Merged; });
  ASSERT_NE(merged, snapshot->items.end());
  EXPECT_EQ(merged->reworked, std::optional<bool>(true)) << "the bookkeeping's answer is shown";
  EXPECT_EQ(merged->context.context_stops, 3u);

  const std::string text = message();
  EXPECT_EQ(text, expected());
  EXPECT_EQ(text.find("left with its project"), std::string::npos) << "a removed project hides its cards";

  goals = false;
  auto without_goals = build_factory_snapshot(*engine_);
  ASSERT_TRUE(without_goals);
  EXPECT_EQ(without_goals->stats[0].stats.done_goals, 0u) << "goals count only while both flags are on";
}

TEST_F(BoardMessage, TheParsedCopiesFollowEveryWriterOfTheStore) {
  const auto project = saved(folder_project("alpha"));
  const auto a = card(project, "a");
  card(project, "b");
  const auto c = card(project, "c");
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c"}));
  // Returns the address of the parsed card so that two reads can be compared by identity. A failed
  // read and a missing card both give null, which the check after the first call catches.
  auto parse_of_c = [&]() -> const void* {
    auto cards = load_parsed_cards(*engine_);
    if (!cards) return nullptr;
    for (const auto& p : *cards)
      if (p->record.id == c.id) return p.get();
    return nullptr;
  };
  const void* kept = parse_of_c();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(parse_of_c(), kept) << "an unchanged row keeps its parse";

  // Another text at the same update time still replaces the stored one (saves keep the newer
  // or equal copy), so the cache compares texts, not times.
  auto same_time = stored(a.id);
  same_time.title = "a again";
  ASSERT_TRUE(db::save_factory_card(*db_, rec::to_value(same_time)));
  EXPECT_EQ(titles(), (std::vector<std::string>{"a again", "b", "c"}));

  // A row deleted under the cache leaves it; a row that does not read fails the read, and the
  // next read after the row is mended parses again.
  exec("DELETE FROM factory_cards WHERE json_extract(record, '$.title') = 'b'");
  EXPECT_EQ(parse_of_c(), kept) << "found past the row that left";
  EXPECT_EQ(titles(), (std::vector<std::string>{"a again", "c"}));
  exec("DELETE FROM factory_cards WHERE json_extract(record, '$.title') = 'c'");
  // Only one row is left by now, so the update needs no condition. The text is valid JSON with a
  // number for a title, so it is the card reading that fails, not the JSON syntax.
  exec("UPDATE factory_cards SET record = '{\"title\": 1}'");
  auto bad = load_parsed_cards(*engine_);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("invalid factory card JSON"), std::string::npos);
  ASSERT_TRUE(db::save_factory_card(*db_, rec::to_value(same_time)));
  // The title changes too, so a cache still serving the parse from before the broken row would
  // answer "a again" and fail the check.
  exec("UPDATE factory_cards SET record = json_set(record, '$.title', 'mended')");
  EXPECT_EQ(titles(), (std::vector<std::string>{"mended"}));
}

TEST_F(BoardMessage, RunsComeNewestFirstWhateverTheirStoredOrder) {
  const auto project = saved(folder_project("alpha"));
  const auto c = card(project, "c");
  // Saved as newest, oldest, middle: neither this order nor its reverse is newest first, so the
  // result has to come from sorting by creation time.
  for (std::int64_t at : {1'800'000'200, 1'800'000'000, 1'800'000'100}) run_of(project, c, Timestamp(at, 0));
  auto runs = all_factory_items(*engine_);
  ASSERT_TRUE(runs) << runs.error().to_string();
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0].item.created_at, Timestamp(1'800'000'200, 0));
  EXPECT_EQ((*runs)[1].item.created_at, Timestamp(1'800'000'100, 0));
  EXPECT_EQ((*runs)[2].item.created_at, Timestamp(1'800'000'000, 0));
}

}  // namespace
}  // namespace wendro::factory
