// Another agent's last turns: replies between user turns merge into one assistant turn, the
// count is clamped to 1..20, one long turn is cut on a character boundary, and the total cap
// drops the oldest turns but never the newest; read from the store with its refusals.

#include <gtest/gtest.h>

#include "daemon/agent/messaging/tail.hpp"
#include "daemon/db/engine/database.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::agent {
namespace {

// Tests the steps behind reading another agent's conversation: conversation_turns folds stored
// transcript lines into turns, tail_turns picks and trims the newest of them, and
// read_agent_conversation gives the same kind of result from the database. The first two work on
// values built in memory by the small helpers at the top, where a time is a plain millisecond
// number that is easy to compare. The last one gets a temporary database and is checked with
// storage absent, with an unknown agent and with stored ones.
Timestamp at(std::int64_t ms) { return Timestamp::from_unix_ms(ms); }

AgentTranscriptEntry entry(std::int64_t ms, std::string line) { return {Uuid::v4(), at(ms), std::move(line)}; }

std::string reply(std::string_view text) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + std::string(text) + R"("}]}})";
}

// Turn i is filled with one letter, a for 0 and b for 1, so a test can tell by content which turns
// were kept; 30 turns end at the tilde, still plain ASCII.
std::vector<AgentTailTurn> turns_of(std::size_t count, std::size_t bytes) {
  std::vector<AgentTailTurn> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({.role = "user", .text = std::string(bytes, static_cast<char>('a' + i)), .at = at(i)});
  return out;
}

TEST(AgentTail, RepliesBetweenUserTurnsMergeAndUnreadableLinesAreSkipped) {
  const std::vector<AgentTranscriptEntry> entries{
      entry(1, reply("a1")), entry(2, reply("a2")), entry(3, "not json"), entry(4, reply("a3")),
      entry(5, R"({"type":"wendro_user","text":"hi","from_chat":{"id":"11111111-1111-4111-8111-111111111111","title":"Lead","hops":2}})"),
      entry(6, R"({"type":"result"})"), entry(7, reply("b1")), entry(8, reply("b2")),
      entry(9, R"({"type":"wendro_user","text":"typed"})")};
  const auto turns = conversation_turns(AgentProvider::Claude, entries);
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[0].role, "assistant");
  EXPECT_EQ(turns[0].text, "a1\n\na2\n\na3");
  // A merged turn carries the time of its last reply, 4, not of its first, 1.
  EXPECT_EQ(turns[0].at, at(4));
  EXPECT_EQ(turns[1].role, "user");
  EXPECT_EQ(turns[1].from_agent_title, "Lead");
  EXPECT_EQ(turns[2].text, "b1\n\nb2");
  EXPECT_EQ(turns[3].from_agent_title, std::nullopt);
  EXPECT_TRUE(conversation_turns(AgentProvider::Claude, {}).empty());
}

TEST(AgentTail, TheCountIsClampedAndTheTotalCapKeepsTheNewest) {
  struct Case {
    const char* name;
    std::size_t turns, bytes;
    std::uint32_t last_n;
    std::size_t kept;
  };
  // In the last row four turns of 8192 bytes make 32768; a fifth would make 40960, so one is
  // dropped though six were asked for.
  const Case cases[] = {
      {"zero asks one", 5, 10, 0, 1},
      {"fifty asks twenty", 30, 10, 50, 20},
      {"four full turns fit exactly", 5, 8192, 6, 4},
  };
  for (const auto& c : cases) {
    const auto kept = tail_turns(turns_of(c.turns, c.bytes), c.last_n);
    ASSERT_EQ(kept.size(), c.kept) << c.name;
    EXPECT_EQ(kept.back().text, std::string(c.bytes, static_cast<char>('a' + c.turns - 1))) << c.name;  // oldest first, newest last
    for (const auto& t : kept) EXPECT_EQ(t.text.size(), c.bytes) << c.name;
  }
}

TEST(AgentTail, ALongTurnIsCutOnACharacterBoundary) {
  std::string text(8185, 'x');
  // A turn holds 8192 bytes including the 6-byte mark " [...]", which leaves 8186 for text. A cut
  // there would keep 0xC3 without 0xA9, so it backs up to 8185 and the result is 8191 bytes.
  text += "\xC3\xA9";  // bytes 8185 and 8186: the cut falls inside the character
  text += std::string(40000, 'y');
  auto kept = tail_turns({{.role = "assistant", .text = text, .at = at(1)}}, 1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, std::string(8185, 'x') + " [...]");
}

TEST(AgentTail, TheConversationIsReadFromTheStoreAndTheAssistantsAgentsAreRefused) {
  platform::testing::TempDir temp;
  AgentServices services;
  const Uuid absent = Uuid::v4();
  EXPECT_EQ(read_agent_conversation(services, absent, 5).error().to_string(), "agent storage is unavailable");
  auto opened = db::open_database(temp.path() / "data.sqlite3");
  ASSERT_TRUE(opened);
  services.db = *opened;
  EXPECT_EQ(read_agent_conversation(services, absent, 5).error().to_string(), "agent " + absent.to_string() + " not found");

  auto agent = db::create_agent(*services.db, {.title = "worker", .workspace_dir = temp.path().string()});
  ASSERT_TRUE(agent);
  const Uuid id = *Uuid::parse(agent->id);
  // An agent without transcript lines is a success with no turns, unlike an unknown id.
  auto empty = read_agent_conversation(services, id, 5);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->agent_id, id);
  EXPECT_TRUE(empty->turns.empty());
  for (const auto& line : {std::string(R"({"type":"wendro_user","text":"hi"})"), reply("one"), std::string("not json"), reply("two")})
    ASSERT_TRUE(db::append_agent_transcript_line(*services.db, agent->id, line));
  // One turn is asked for, not one line: the two replies merge across the unreadable line before
  // the count is applied, so both come back and the user turn is left out.
  auto read = read_agent_conversation(services, id, 1);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->turns.size(), 1u);
  EXPECT_EQ(read->turns[0].role, "assistant");
  EXPECT_EQ(read->turns[0].text, "one\n\ntwo");

  auto assistant = db::create_agent(
      *services.db, {.title = "assistant", .workspace_kind = AgentWorkspaceKind::Assistant, .workspace_dir = temp.path().string()});
  ASSERT_TRUE(assistant);
  EXPECT_EQ(read_agent_conversation(services, *Uuid::parse(assistant->id), 5).error().to_string(),
            "the Wendro Assistant's agents are not readable by other agents");
}

}  // namespace
}  // namespace wendro::daemon::agent
