// A team leader's result lines become team messages, stored and echoed into its output; other
// lines, failed results, blank replies and the echoes themselves are left alone.

#include <gtest/gtest.h>

#include "daemon/db/teams/teams.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session_process/team_leader_replies.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::session_process {
namespace {

TEST(TeamLeaderReplies, AreTakenFromResultLinesOnly) {
  struct Case {
    std::string chunk;
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      {R"({"type":"wendro_result","success":true,"summary":"built it"})", "built it"},
      {R"({"type":"wendro_result","success":false,"summary":"broke it"})", std::nullopt},
      {R"({"type":"wendro_result","summary":"no verdict"})", std::nullopt},
      {R"({"type":"result","result":"  done  "})", "  done  "},
      {R"({"type":"result","result":"   "})", std::nullopt},
      {R"({"type":"result"})", std::nullopt},
      {R"({"type":"assistant","result":"x"})", std::nullopt},
      {R"({"type":7,"result":"x"})", std::nullopt},
      {"not json", std::nullopt},
      {R"(__STATUS__:{"type":"result","result":"an echo"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leader_reply_text(c.chunk), c.reply) << c.chunk;
}

TEST(TeamLeaderReplies, AreStoredAndEchoedIntoTheLeadersOutput) {
  db::testing::TempDir dir;
  auto store = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  SessionManager sessions(std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("events", 8));
  const Uuid team = Uuid::v4();
  session::SessionState st;
  st.info.id = Uuid::v4();
  const Uuid leader = st.info.id;
  sessions.insert_session(std::make_shared<session::Session>(std::move(st)));
  auto s = sessions.find_session(leader);

  record_leader_reply(sessions, leader, team, "built it", store);
  record_leader_reply(sessions, leader, team, "again, with no store", nullptr);
  record_leader_reply(sessions, Uuid::v4(), team, "a leader that is gone", store);

  std::vector<std::string> echoed;
  {
    std::lock_guard lock(s->output().ring->mutex);
    for (const auto& f : s->output().ring->ring.frames) echoed.push_back(f.data);
  }
  ASSERT_EQ(echoed.size(), 2u);
  for (const auto& line : echoed) {
    EXPECT_TRUE(line.starts_with(R"(__STATUS__:{"type":"team_message","team_id":")" + team.to_string())) << line;
    EXPECT_NE(line.find(R"("from_session_id":")" + leader.to_string()), std::string::npos) << line;
    EXPECT_NE(line.find(R"("to_session_id":"00000000-0000-0000-0000-000000000000")"), std::string::npos) << line;
  }
  EXPECT_NE(echoed[1].find("again, with no store"), std::string::npos);
  auto stored = db::load_team_messages(*store, team.to_string());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u) << "the gone leader's reply is stored, not echoed";
  EXPECT_EQ((*stored)[0].payload, "built it");
  EXPECT_EQ((*stored)[0].from_session_id, leader.to_string());
}

}  // namespace
}  // namespace wendro::daemon::session_process
