// Plugins, agent workspaces, local teams and read marks.

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/factory/share.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Checks how the tables settle a second write to one key: plugins, workspaces and factory shares
// take the last call, local teams compare updated_at, and a read mark is overwritten. The record
// helper builds the small JSON documents, and a raw connection damages or inspects rows directly,
// to show decoding failures and the stored form. Read marks without a fingerprint are tombstones,
// which the prunes remove by age, while a mark with a fingerprint stays even when it is far older.
json::Value record(const std::string& id, const char* updated, const char* name = "x") {
  return *json::parse(fmt::format(R"({{"id":"{}","name":"{}","updated_at":"{}"}})", id, name, updated));
}

struct RecordTablesTest : testing::StoreTest {
};

TEST_F(RecordTablesTest, PluginsAndWorkspacesLastWriteWins) {
  ASSERT_TRUE(upsert_plugin(*db, record("b", "2025-01-02T00:00:00Z")));
  ASSERT_TRUE(upsert_plugin(*db, record("a", "2025-01-02T00:00:00Z")));
  // The updated_at here is five years older and still replaces the row, because the order of calls
  // decides.
  ASSERT_TRUE(upsert_plugin(*db, record("b", "2020-01-01T00:00:00Z", "older")));
  auto plugins = load_plugins(*db);
  ASSERT_TRUE(plugins);
  ASSERT_EQ(plugins->size(), 2u);
  EXPECT_EQ((*plugins)[1].find("name")->as_string(), "older");
  // One unreadable row makes the whole listing fail, yet b can still be loaded by its id because
  // that read does not decode a.
  raw().exec("UPDATE plugins SET record = '{' WHERE id = 'a'");
  EXPECT_EQ(load_plugins(*db).error().chain().front(), "invalid plugin record JSON");
  EXPECT_TRUE(*load_plugin(*db, "b"));

  const char* ws = "45454545-0000-4000-8000-000000000001";
  ASSERT_TRUE(upsert_agent_workspace(*db, record(ws, "2025-01-01T00:00:00Z", "one")));
  ASSERT_TRUE(upsert_agent_workspace(*db, record(ws, "2024-01-01T00:00:00Z", "two")));
  EXPECT_EQ(load_agent_workspaces(*db)->front().find("name")->as_string(), "two");
}

// A row keeps a StoredShare, keyed by the id of the share inside it.
TEST_F(RecordTablesTest, FactorySharesReplaceByIdAndFailOnBadRecords) {
  const std::string id = "45454545-0000-4000-8000-000000000003";
  StoredShare stored;
  stored.share.id = *Uuid::parse(id);
  stored.share.name = "one";
  stored.credential_hash = "h";
  stored.join_failures = 2;
  // Saving takes a JSON value, so the struct goes through its JSON text first.
  auto as_value = [](const StoredShare& s) { return *json::parse(rec::to_json(s)); };
  ASSERT_TRUE(save_factory_share(*db, as_value(stored)));
  stored.share.name = "two";
  ASSERT_TRUE(save_factory_share(*db, as_value(stored)));
  auto loaded = load_factory_share(*db, id);
  // The first check is for a failed read, the second for a missing row.
  ASSERT_TRUE(loaded && *loaded);
  // Comparing the whole struct also proves that the credential hash and the failure count survive
  // the round trip.
  EXPECT_EQ(rec::read<StoredShare>(**loaded), stored);
  EXPECT_EQ(list_factory_shares(*db)->size(), 1u);
  // An unknown id is an empty result, not an error.
  EXPECT_FALSE(*load_factory_share(*db, "45454545-0000-4000-8000-000000000009"));
  // A bare share, without the stored form around it, names no id here.
  EXPECT_EQ(save_factory_share(*db, record(id, "2025-01-01T00:00:00Z")).error().to_string(),
            "failed to serialize factory share: the share lacks its id");
  raw().exec("UPDATE factory_shares SET record = '['");
  EXPECT_EQ(list_factory_shares(*db).error().chain().front(), "invalid factory share JSON");
  EXPECT_EQ(load_factory_share(*db, id).error().chain().front(), "invalid factory share JSON");
}

TEST_F(RecordTablesTest, LocalTeamsKeepTheNewerCopy) {
  const std::string id = "45454545-0000-4000-8000-000000000002";
  ASSERT_TRUE(save_local_team(*db, record(id, "2025-01-02T00:00:00Z", "first")));
  // An older copy is skipped without an error, so a successful save does not mean that the row
  // changed.
  ASSERT_TRUE(save_local_team(*db, record(id, "2025-01-01T00:00:00Z", "older")));
  EXPECT_EQ((*load_local_team(*db, id))->find("name")->as_string(), "first");
  // An equal time replaces the row; only a strictly older copy loses.
  ASSERT_TRUE(save_local_team(*db, record(id, "2025-01-02T00:00:00Z", "same time")));
  EXPECT_EQ((*load_local_team(*db, id))->find("name")->as_string(), "same time");
  // The stored time is rewritten with nine fractional digits. At a fixed width, text order agrees
  // with time order.
  EXPECT_EQ(raw().one("SELECT updated_at FROM local_teams"), "2025-01-02T00:00:00.000000000Z");
}

TEST_F(RecordTablesTest, ReadMarksBatchAndPrune) {
  const Timestamp now(1800000000, 0);
  auto days_ago = [&](int d) { return Timestamp(now.seconds() - d * 86400, 0); };
  // Five marks go in but four come out: "a" appears twice in the batch, and its later fingerprint,
  // f2, wins.
  ASSERT_TRUE(upsert_read_marks(*db, {{"a", "f1", now}, {"a", "f2", now}, {"B", std::nullopt, days_ago(31)},
                                      {"c", std::nullopt, days_ago(29)}, {"d", "live", days_ago(365)}}));
  auto marks = load_read_marks(*db);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 4u);
  // Keys sort by byte value, which puts the capital B before a.
  EXPECT_EQ((*marks)[0].key, "B");
  EXPECT_EQ((*marks)[1].fingerprint, std::optional<std::string>("f2"));
  // Of the two tombstones, the one 31 days old goes and the one 29 days old stays; "d" is a year
  // old but has a fingerprint.
  EXPECT_EQ(*prune_read_mark_tombstones(*db, days_ago(30)), 1);
  EXPECT_EQ(load_read_marks(*db)->size(), 3u);

  // ABORT undoes just the failing statement in SQLite, so "new", written before "bad", disappears
  // only if the batch runs in one transaction.
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON read_marks WHEN NEW.key = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_FALSE(upsert_read_marks(*db, {{"new", "x", now}, {"bad", "x", now}}));
  EXPECT_EQ(load_read_marks(*db)->size(), 3u);
}

// The keeping time is measured on the given clock, not the machine's: a mark cleared 30 days
// before the test clock's time is kept to the second, one a second older goes.
TEST_F(RecordTablesTest, TombstonesExpireOnTheGivenClock) {
  TestClock clock;
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(clock.now_system().time_since_epoch()).count();
  const Timestamp kept(now_s - kReadMarkTombstoneKeptSeconds, 0);
  const Timestamp old(now_s - kReadMarkTombstoneKeptSeconds - 1, 0);
  // "live" carries the same expired time as "old", to show that age alone does not remove a mark.
  ASSERT_TRUE(upsert_read_marks(*db, {{"kept", std::nullopt, kept}, {"old", std::nullopt, old}, {"live", "f", old}}));
  EXPECT_EQ(*prune_expired_read_mark_tombstones(*db, clock), 1);
  auto marks = load_read_marks(*db);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 2u);
  EXPECT_EQ((*marks)[0].key, "kept");
  // A second on, the kept one has run out too; the live mark stays.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(*prune_expired_read_mark_tombstones(*db, clock), 1);
  EXPECT_EQ(load_read_marks(*db)->size(), 1u);
}

}  // namespace
}  // namespace wendro::db
