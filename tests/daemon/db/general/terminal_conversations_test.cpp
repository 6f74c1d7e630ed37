// Terminal conversations: one row per conversation, moved to the newest session, the label kept
// when a later record names none.

#include "daemon/db/general/terminal_conversations.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

struct TerminalConversationsTest : testing::StoreTest {};

TEST_F(TerminalConversationsTest, ALaterRecordUpdatesTheRowAndKeepsAKnownLabel) {
  ASSERT_TRUE(save_terminal_conversation(*db, {"c1", "s1", "build", 10}));
  ASSERT_TRUE(save_terminal_conversation(*db, {"c1", "s2", std::nullopt, 20}));
  EXPECT_EQ(load_terminal_conversation(*db, "c1").value(), (TerminalConversation{"c1", "s2", "build", 20}));
  ASSERT_TRUE(save_terminal_conversation(*db, {"c1", "s2", "tests", 30}));
  EXPECT_EQ(load_terminal_conversation(*db, "c1").value()->label, "tests");
  EXPECT_EQ(load_terminal_conversation(*db, "other").value(), std::nullopt);
}

}  // namespace
}  // namespace wendro::db
