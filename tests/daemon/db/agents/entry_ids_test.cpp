// Entry ids of appended transcript lines: time first, so that they grow with the transcript.

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/entry_ids.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

TEST(TranscriptEntryIds, MillisecondsFirstThenVersionAndRandomBits) {
  const Uuid id = new_transcript_entry_id(Timestamp(1700000000, 123999999));
  // 1,700,000,000,123 ms is 0x018bcfe5687b.
  EXPECT_EQ(id.to_string().substr(0, 15), "018bcfe5-687b-7");
  EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);  // the RFC variant
  EXPECT_NE(id, new_transcript_entry_id(Timestamp(1700000000, 123999999)));
  EXPECT_LT(id.to_string(), new_transcript_entry_id(Timestamp(1700000000, 124000000)).to_string());
  EXPECT_EQ(new_transcript_entry_id(Timestamp(-5, 0)).to_string().substr(0, 13), "00000000-0000");

  const std::vector<Timestamp> times{Timestamp(1700000000, 0), Timestamp(1700000000, 0), Timestamp(1700000001, 0)};
  const std::vector<Uuid> ids = new_transcript_entry_ids(times);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0].to_string().substr(0, 13), ids[1].to_string().substr(0, 13));
  EXPECT_LT(ids[1].to_string(), ids[2].to_string());
  for (const Uuid& id : ids) EXPECT_EQ(id.bytes()[6] >> 4, 7) << id.to_string();
}

struct AppendedIdsTest : testing::StoreTest {};

TEST_F(AppendedIdsTest, AppendedLinesCarryTimeOrderedIds) {
  NewAgent n;
  n.title = "helper";
  n.workspace_dir = "/w";
  auto agent = create_agent(*db, n);
  ASSERT_TRUE(agent);
  auto one = append_agent_transcript_line(*db, agent->id, "a");
  ASSERT_TRUE(one);
  auto batch = append_agent_transcript_lines(*db, agent->id, {"b", "c"});
  ASSERT_TRUE(batch);
  EXPECT_EQ(one->id.to_string()[14], '7');
  EXPECT_LE(one->id.to_string().substr(0, 13), (*batch)[0].id.to_string().substr(0, 13));
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript WHERE substr(entry_id, 15, 1) = '7'"), "3");
}

}  // namespace
}  // namespace wendro::db
