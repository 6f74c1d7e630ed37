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

// A push held up in a connection's queue while more boards than the history keeps are built
// after it is still known for what it is when it reaches the filter.
TEST_F(BoardOrder, ABoardOlderThanTheLatestKeptIsWithheldWhileItIsHeld) {
  auto held = numbered_board_message(*engine_);
  ASSERT_TRUE(held) << held.error().to_string();
  std::shared_ptr<const std::string> newest;
  for (std::size_t i = 0; i <= BoardHistory::kKept; ++i) {
    saved(folder_project("later " + std::to_string(i)));
    auto board = numbered_board_message(*engine_);
    ASSERT_TRUE(board) << board.error().to_string();
    newest = *board;
  }
  auto connection = board_order_filter(board_history(*engine_));
  EXPECT_EQ(connection(*newest), *newest);
  EXPECT_EQ(connection(**held), std::nullopt) << "older than what the connection was sent";

  auto other = board_order_filter(board_history(*engine_));
  EXPECT_EQ(other(**held), **held) << "a connection sent nothing newer takes it";
  EXPECT_EQ(other(*newest), *newest);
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

  // Past the latest, a board is known as long as its text is held, in its own place even when
  // it finished after the others.
  auto held = std::make_shared<const std::string>("held");
  const std::uint64_t late = history.next_number();
  for (std::size_t i = 0; i < BoardHistory::kKept; ++i) history.keep(history.next_number(), std::make_shared<const std::string>("n" + std::to_string(i)));
  history.keep(late, held);
  EXPECT_EQ(history.number_of("held"), late);
  held.reset();
  history.keep(history.next_number(), std::make_shared<const std::string>("next"));
  EXPECT_EQ(history.number_of("held"), std::nullopt) << "gone once nobody holds it";
}

}  // namespace
}  // namespace wendro::factory
