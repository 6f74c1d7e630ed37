// Worktree rows and the change history with its retention.

#include "daemon/db/projects/history_rows.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

constexpr const char* kProject = "abababab-0000-4000-8000-000000000001";
constexpr std::int64_t kDay = 86400000;

struct HistoryTest : testing::StoreTest {
  static ChangeEntryRow change(int n, std::int64_t at, ChangeKind kind = ChangeKind::Project) {
    return ChangeEntryRow{fmt::format("cdcdcdcd-0000-4000-8000-{:012}", n), at, kind, ChangeAction::Updated, "t", "n",
                          "me", "s", std::string("{}"), std::nullopt, false};
  }
};

TEST_F(HistoryTest, WorktreesReplaceByPathAndSkipBadRows) {
  WorktreeRow w{"/w/1", "main", "abc", kProject, Timestamp(1, 0), std::string("bad team")};
  ASSERT_TRUE(save_worktree(*db, w));
  w.path = "/w/2";
  ASSERT_TRUE(save_worktree(*db, w));
  auto listed = list_project_worktrees(*db, kProject);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_FALSE(listed->front().team_id);
  raw().exec("UPDATE worktrees SET created_at = 'x' WHERE path = '/w/1'");
  EXPECT_EQ(list_project_worktrees(*db, kProject)->size(), 1u);
  w.project_id = "abababab-0000-4000-8000-000000000002";
  ASSERT_TRUE(save_worktree(*db, w));
  EXPECT_TRUE(list_project_worktrees(*db, kProject)->empty());
  ASSERT_TRUE(delete_worktree(*db, "/nowhere"));
  // A column of another type is the store's fault, not a row to pass over.
  w.project_id = kProject;
  ASSERT_TRUE(save_worktree(*db, w));
  raw().exec("UPDATE worktrees SET branch = x'41' WHERE path = '/w/2'");
  EXPECT_FALSE(list_project_worktrees(*db, kProject));
}

TEST_F(HistoryTest, RetentionCountsFromTheRecordedChange) {
  const std::int64_t now = 1800000000000;
  ASSERT_TRUE(record_change(*db, change(1, now - 181 * kDay)));
  ASSERT_TRUE(record_change(*db, change(2, now - 179 * kDay)));
  ASSERT_TRUE(record_change(*db, change(3, now)));
  auto all = list_changes(*db, std::nullopt, 10);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->front().id, change(3, 0).id);
  EXPECT_TRUE(all->front().restorable);
  EXPECT_TRUE(list_changes(*db, std::nullopt, 0)->empty());
  ASSERT_TRUE(record_change(*db, change(4, now, ChangeKind::Team)));
  EXPECT_EQ(list_changes(*db, ChangeKind::Team, 10)->size(), 1u);
  raw().exec("UPDATE change_history SET kind = 'planet' WHERE id LIKE '%4'");
  EXPECT_EQ(list_changes(*db, std::nullopt, 10).error().to_string(),
            "failed to read a change: conversion error from type Text at index: 0, bad change_history kind: planet");
  EXPECT_FALSE(*get_change(*db, change(9, 0).id));
}

// A stored text that reads as no value fails the row, always reported at column 0.
TEST_F(HistoryTest, UnreadableValuesFailTheRowAtColumnZero) {
  struct Case {
    const char* column;
    const char* stored;
  };
  const Case cases[] = {{"kind", "agent"}, {"action", "created"}, {"id", "not-a-uuid"}};
  for (const auto& c : cases) {
    raw().exec("DELETE FROM change_history");
    ASSERT_TRUE(record_change(*db, change(1, 1000)));
    raw().exec(fmt::format("UPDATE change_history SET {} = '{}'", c.column, c.stored));
    const std::string want = fmt::format("conversion error from type Text at index: 0, bad change_history {}: {}",
                                         c.column, c.stored);
    EXPECT_EQ(bad_change_history_value(c.column, c.stored).to_string(), want);
    EXPECT_EQ(list_changes(*db, std::nullopt, 10).error().to_string(), "failed to read a change: " + want);
    std::string id = std::string(c.column) == "id" ? c.stored : change(1, 0).id;
    EXPECT_EQ(get_change(*db, id).error().to_string(), "failed to read a change: " + want);
  }
}

// The listing shows entries: the images stay in the store and come with one entry's detail.
TEST_F(HistoryTest, TheListingLeavesTheImagesOut) {
  auto c = change(1, 1000, ChangeKind::Project);
  c.action = ChangeAction::Deleted;
  c.after = "{\"a\":1}";
  ASSERT_TRUE(record_change(*db, c));
  auto listed = list_changes(*db, std::nullopt, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->front().before || listed->front().after);
  EXPECT_TRUE(listed->front().restorable);  // judged from the image before it was left out
  auto one = get_change(*db, c.id);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->before, "{}");
  EXPECT_EQ((*one)->after, "{\"a\":1}");
}

// Equal times list in ascending id order, newest first otherwise.
TEST_F(HistoryTest, EqualTimesListByAscendingId) {
  ASSERT_TRUE(record_change(*db, change(3, 2000)));
  ASSERT_TRUE(record_change(*db, change(2, 2000)));
  ASSERT_TRUE(record_change(*db, change(1, 1000)));
  ASSERT_TRUE(record_change(*db, change(4, 3000)));
  auto listed = list_changes(*db, std::nullopt, 10);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& e : *listed) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{change(4, 0).id, change(2, 0).id, change(3, 0).id, change(1, 0).id}));
}

TEST(ChangeRestorable, Rules) {
  EXPECT_TRUE(change_restorable(ChangeKind::Config, ChangeAction::PreUpdate, false));
  EXPECT_FALSE(change_restorable(ChangeKind::Node, ChangeAction::Updated, true));
  EXPECT_FALSE(change_restorable(ChangeKind::Project, ChangeAction::Restored, true));
  EXPECT_FALSE(change_restorable(ChangeKind::Project, ChangeAction::Updated, false));
  EXPECT_TRUE(change_restorable(ChangeKind::Project, ChangeAction::Deleted, true));
  EXPECT_FALSE(change_restorable(ChangeKind::Team, ChangeAction::Deleted, true));
}

}  // namespace
}  // namespace wendro::db
