// Factory board rows: newer-or-equal saves, idempotent journal appends, history prune.

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

constexpr const char* kProject = "f0f0f0f0-0000-4000-8000-000000000001";

// A card whose `title` member holds `title` as JSON text.
json::Value card_with_title(int n, const char* updated, std::string_view title, bool removed = false) {
  // The title goes in as raw JSON, so the caller supplies the quotes, and a bare `5` makes a
  // number. The id is `n` padded to twelve digits, and both timestamps are `updated`.
  return *json::parse(fmt::format(
      R"({{"id":"c0c0c0c0-0000-4000-8000-{:012}","project_id":"{}","board_id":"{}","title":{},"body":"",)"
      R"("column":"ready","rank":"a","author":{{"kind":"owner"}},"removed":{},"created_at":"{}","updated_at":"{}"}})",
      n, kProject, kProject, title, removed ? "true" : "false", updated, updated));
}

// Adds the quotes but escapes nothing, so a title must not contain a quote or a backslash.
json::Value card(int n, const char* updated, const char* title = "t", bool removed = false) {
  return card_with_title(n, updated, fmt::format("\"{}\"", title), removed);
}

// The id depends on `n` alone: two entries with the same `n` are duplicates whatever their card or
// time.
json::Value entry(int n, int card_n, const char* at) {
  return *json::parse(fmt::format(
      R"({{"id":"e0e0e0e0-0000-4000-8000-{:012}","card_id":"c0c0c0c0-0000-4000-8000-{:012}","at":"{}"}})", n, card_n,
      at));
}

struct FactoryBoardTest : testing::StoreTest {
};

TEST_F(FactoryBoardTest, SavesKeepTheNewerOrEqualCopy) {
  const std::string id = "c0c0c0c0-0000-4000-8000-000000000001";
  ASSERT_TRUE(save_factory_card(*db, card(1, "2025-01-02T00:00:00Z", "first")));
  // An older copy is no error: the save succeeds and leaves the stored card as it was.
  ASSERT_TRUE(save_factory_card(*db, card(1, "2025-01-01T00:00:00Z", "older")));
  EXPECT_EQ((*load_factory_card(*db, id))->find("title")->as_string(), "first");
  ASSERT_TRUE(save_factory_card(*db, card(1, "2025-01-02T00:00:00Z", "equal")));
  EXPECT_EQ((*load_factory_card(*db, id))->find("title")->as_string(), "equal");
  // The load itself succeeds; it is the inner value that is empty for an unknown id.
  EXPECT_FALSE(*load_factory_card(*db, "c0c0c0c0-0000-4000-8000-000000000009"));
  EXPECT_EQ(load_factory_cards(*db)->size(), 1u);
  // Written through a separate raw connection, because the save function checks its record.
  testing::RawDb(dir.file("data.sqlite3")).exec("UPDATE factory_cards SET record = 'x'");
  EXPECT_EQ(load_factory_cards(*db).error().chain().front(), "invalid factory board JSON");
}

TEST_F(FactoryBoardTest, CardsAreCheckedAgainstTheirRecordOnWriteAndRead) {
  // The title is the integer 5 here, so the card is valid JSON of the wrong shape.
  auto saved = save_factory_card(*db, card_with_title(1, "2025-01-02T00:00:00Z", "5"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(),
            (std::vector<std::string>{"failed to serialize factory card", "invalid type: integer `5`, expected a string"}));
  EXPECT_TRUE(load_factory_cards(*db)->empty());

  // A row written by something else that is JSON but no card.
  ASSERT_TRUE(save_factory_card(*db, card(1, "2025-01-02T00:00:00Z")));
  testing::RawDb(dir.file("data.sqlite3")).exec("UPDATE factory_cards SET record = json_remove(record, '$.rank')");
  auto one = load_factory_card(*db, "c0c0c0c0-0000-4000-8000-000000000001");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().chain(), (std::vector<std::string>{"invalid factory card JSON", "missing field `rank`"}));
  // One damaged row fails the whole list, under a different context from the single load.
  EXPECT_EQ(load_factory_cards(*db).error().chain().front(), "invalid factory board JSON");
}

TEST_F(FactoryBoardTest, JournalAppendsAndPrune) {
  ASSERT_TRUE(append_factory_card_entry(*db, entry(2, 1, "2025-01-01T00:00:00Z")));
  ASSERT_TRUE(append_factory_card_entry(*db, entry(1, 1, "2025-01-01T00:00:00Z")));
  // Entry 1 again with a later time: the append succeeds, but the first copy stays, so the count
  // is 2 and the time is still 2025.
  ASSERT_TRUE(append_factory_card_entry(*db, entry(1, 1, "2030-01-01T00:00:00Z")));
  auto entries = load_factory_card_entries(*db, "c0c0c0c0-0000-4000-8000-000000000001");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].find("at")->as_string(), "2025-01-01T00:00:00Z");
  // Both entries have the same time and entry 2 was appended first, so the order comes from the
  // id.
  EXPECT_EQ((*entries)[0].find("id")->as_string(), "e0e0e0e0-0000-4000-8000-000000000001");

  ASSERT_TRUE(append_factory_card_entry(*db, entry(3, 2, "2025-01-01T00:00:00Z")));
  ASSERT_TRUE(save_factory_card(*db, card(1, "2025-01-01T00:00:00Z", "t", true)));
  // Updated one second after card 1, so at `now` it is one second short of 90 days and keeps its
  // entry.
  ASSERT_TRUE(save_factory_card(*db, card(2, "2025-01-01T00:00:01Z", "t", true)));
  // 2025-04-01T00:00:00Z is exactly 90 days after the first card's update.
  auto now = *parse_time("2025-04-01T00:00:00Z");
  // January, February and March 2025 give 31 + 28 + 31 = 90 days, so the limit is inclusive.
  EXPECT_TRUE(card_history_expired(card(1, "2025-01-01T00:00:00Z", "t", true), now));
  EXPECT_FALSE(card_history_expired(card(1, "2025-01-01T00:00:00Z", "t", false), now));
  // The result counts journal entries, not cards: entries 1 and 2 belong to card 1, and entry 3 of
  // card 2 remains.
  EXPECT_EQ(*prune_factory_card_history(*db, now), 2u);
  EXPECT_EQ(load_all_factory_card_entries(*db)->size(), 1u);
}

}  // namespace
}  // namespace wendro::db
