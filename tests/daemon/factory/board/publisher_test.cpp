// The board publisher: a burst of changes makes one board after a short pause, and one more for
// the changes that came while it paused.

#include "daemon/factory/engine/loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/clock.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;

class BoardPublisher : public testing::EngineFixture {};

TEST_F(BoardPublisher, TenChangesInABurstMakeTwoBoards) {
  TestClock clock;
  boost::asio::io_context io;
  int boards = 0;
  std::string last;
  engine_->bind_board_sink([&](std::shared_ptr<const std::string> board) {
    ++boards;
    last = *board;
  });
  boost::asio::co_spawn(io, run_board_publisher(engine_, clock), boost::asio::detached);
  auto run = [&io] {
    io.restart();
    io.run_for(50ms);
  };
  run();  // the publisher waits for a change

  engine_->wake_factory();
  run();
  for (int i = 0; i < 9; ++i) engine_->wake_factory();  // while it pauses
  run();
  EXPECT_EQ(boards, 0) << "it pauses first";
  clock.advance(kBoardPause);
  run();
  EXPECT_EQ(boards, 1);
  EXPECT_TRUE(last.starts_with(R"({"type":"factory_board","board":{)")) << last;
  clock.advance(kBoardPause);  // the changes during the pause left one more pass
  run();
  EXPECT_EQ(boards, 2);
  clock.advance(kBoardPause);
  run();
  EXPECT_EQ(boards, 2);

  engine_->stop();
  clock.advance(kBoardPause);
  run();
  EXPECT_EQ(boards, 2) << "a stopped engine publishes nothing more";
}

}  // namespace
}  // namespace wendro::factory
