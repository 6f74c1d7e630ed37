// Watch tokens: creation ignores use and revocation, revocation happens once, list order.

#include "daemon/db/general/watch_tokens.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

TEST(WatchTokens, LifecycleAndOrder) {
  testing::TempDir dir;
  auto opened = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(opened);
  Database& db = **opened;
  WatchTokenRow t{"b", "phone", {"read", "act"}, Timestamp(1000, 123456789), {}, Timestamp(5, 0), Timestamp(6, 0)};
  ASSERT_TRUE(create_watch_token(db, t));
  t.id = "a";
  ASSERT_TRUE(create_watch_token(db, t));
  t.id = "c";
  t.created_at = Timestamp(2000, 0);
  ASSERT_TRUE(create_watch_token(db, t));
  EXPECT_EQ(create_watch_token(db, t).error().chain().front(), "failed to save watch token");

  auto list = list_watch_tokens(db);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& w : *list) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  const WatchTokenRow& a = (*list)[1];
  EXPECT_EQ(a.created_at, Timestamp(1000, 123000000));
  EXPECT_FALSE(a.last_used_at);
  EXPECT_FALSE(a.revoked_at);
  EXPECT_EQ(a.scopes, (std::vector<std::string>{"read", "act"}));

  EXPECT_TRUE(*revoke_watch_token(db, "a", Timestamp(3000, 0)));
  EXPECT_FALSE(*revoke_watch_token(db, "a", Timestamp(4000, 0)));
  EXPECT_EQ((*load_watch_token(db, "a"))->revoked_at, std::optional<Timestamp>(Timestamp(3000, 0)));
  ASSERT_TRUE(record_watch_token_use(db, "zzz", Timestamp(1, 0)));
  EXPECT_FALSE(*load_watch_token(db, "zzz"));
}

}  // namespace
}  // namespace wendro::db
