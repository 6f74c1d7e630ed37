// Entry ids of appended transcript lines: fresh random (version 4) UUIDs, never repeated.

#include <set>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/entry_ids.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

struct AppendedIdsTest : testing::StoreTest {};

TEST_F(AppendedIdsTest, AppendedLinesCarryFreshRandomIds) {
  NewAgent n;
  n.title = "helper";
  n.workspace_dir = "/w";
  auto agent = create_agent(*db, n);
  ASSERT_TRUE(agent);
  auto one = append_agent_transcript_line(*db, agent->id, "a");
  ASSERT_TRUE(one);
  auto batch = append_agent_transcript_lines(*db, agent->id, {"b", "c"});
  ASSERT_TRUE(batch);
  // The single append and the batch share one set, so a repeated id within or between the calls
  // would leave fewer than three.
  std::set<std::string> ids{one->id.to_string()};
  for (const auto& entry : *batch) ids.insert(entry.id.to_string());
  EXPECT_EQ(ids.size(), 3u);
  // The version digit opens the third group: 8 + 1 + 4 + 1 characters precede it, hence index 14.
  // SQL's substr counts from 1, hence 15 below.
  for (const auto& id : ids) EXPECT_EQ(id[14], '4') << id;
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript WHERE substr(entry_id, 15, 1) = '4'"), "3");
}

}  // namespace
}  // namespace wendro::db
