// A board reaches a client pushed and answered: each connection's filter withholds a board older
// than one it already passed, and lets every other text through.

#include "daemon/factory/engine/board_order.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

using BoardOrder = testing::EngineFixture;

TEST_F(BoardOrder, AConnectionIsNeverSentABoardOlderThanOneItWasSent) {
  auto older = numbered_board_message(*engine_);
  ASSERT_TRUE(older) << older.error().to_string();
  saved(folder_project("later"));
  auto newer = numbered_board_message(*engine_);
  ASSERT_TRUE(newer) << newer.error().to_string();
  ASSERT_NE(**older, **newer);

  auto connection = board_order_filter(board_history(*engine_));
  EXPECT_EQ(connection(**newer), **newer) << "an answer built after the push";
  EXPECT_EQ(connection(**older), std::nullopt) << "the push built before it arrives late: withheld";
  EXPECT_EQ(connection(**newer), **newer) << "the same board again passes";
  const std::string error = R"({"type":"factory_error","message":"no"})";
  EXPECT_EQ(connection(error), error);
  const std::string unknown = R"({"type":"factory_board","board":{}})";
  EXPECT_EQ(connection(unknown), unknown) << "a board this node did not number passes";

  // Each connection judges by what it was sent itself.
  auto other = board_order_filter(board_history(*engine_));
  EXPECT_EQ(other(**older), **older);
  EXPECT_EQ(other(**newer), **newer);
}

TEST(BoardHistoryNumbers, ABoardFinishedLateKeepsItsOwnPlace) {
  BoardHistory history;
  const std::uint64_t first = history.next_number(), second = history.next_number();
  history.keep(second, std::make_shared<const std::string>("same"));
  history.keep(first, std::make_shared<const std::string>("same"));
  EXPECT_EQ(history.number_of("same"), second) << "the newest of equal texts";
  EXPECT_EQ(history.number_of("other"), std::nullopt);
  for (std::size_t i = 0; i < BoardHistory::kKept; ++i) history.keep(history.next_number(), std::make_shared<const std::string>(std::to_string(i)));
  EXPECT_EQ(history.number_of("same"), std::nullopt) << "only the latest boards are kept";
}

}  // namespace
}  // namespace wendro::factory
