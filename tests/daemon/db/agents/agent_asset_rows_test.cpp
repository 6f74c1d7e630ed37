// Agent asset records saved as their rows.

#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/json/writer.hpp"

namespace wendro::db {
namespace {

struct AgentAssetRowsTest : testing::StoreTest {
  static AgentAssetRecord asset(Timestamp updated) {
    AgentAssetRecord a;
    a.id = Uuid::parse("56565656-0000-4000-8000-000000000001").value();
    a.scope = AgentDocScope{AgentDocScope::Project{Uuid::parse("12121212-0000-4000-8000-000000000001").value()}};
    a.kind = AgentAssetKind::Command;
    a.name = "fix";
    a.files = {AgentAssetFile{.path = "fix.md", .content = "Fix $ARGUMENTS"}};
    a.created_at = Timestamp(1700000000, 0);
    a.updated_at = updated;
    return a;
  }
};

TEST_F(AgentAssetRowsTest, TheLastWriteWinsWithItsScopeKindNameAndTime) {
  ASSERT_TRUE(save_agent_asset(*db, asset(Timestamp(1700000100, 120000000))));
  EXPECT_EQ(raw().one("SELECT scope_kind, project_id, kind, name, updated_at FROM agent_assets"),
            "project|12121212-0000-4000-8000-000000000001|command|fix|2023-11-14T22:15:00.120+00:00");

  // An older record moved to the user scope still replaces the row.
  AgentAssetRecord older = asset(Timestamp(1700000050, 0));
  older.scope = AgentDocScope{AgentDocScope::User{}};
  older.name = "fix-all";
  ASSERT_TRUE(save_agent_asset(*db, older));
  EXPECT_EQ(raw().one("SELECT count(*), scope_kind, IFNULL(project_id, 'NULL'), name, updated_at FROM agent_assets"),
            "1|user|NULL|fix-all|2023-11-14T22:14:10+00:00");
  auto stored = load_agent_asset(*db, older.id.to_string());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(json::to_compact(**stored), rec::to_json(older));
}

}  // namespace
}  // namespace wendro::db
