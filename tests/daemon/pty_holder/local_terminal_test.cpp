// A terminal the daemon owns itself, and the session operations over both kinds of terminal.
#include <fcntl.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/pty_holder/terminal/local_pty.hpp"
#include "daemon/pty_holder/terminal/session_terminal.hpp"
#include "holder_harness.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace {
using ::testing::HasSubstr;

const Uuid kSession = Uuid::v4();

// The fixture program in a terminal of our own, served by the reader and writer tasks on a loop
// of one thread, as the daemon serves a terminal it runs without a holder.
struct Local {
  std::shared_ptr<LocalTerminal> terminal = std::make_shared<LocalTerminal>();
  std::shared_ptr<BoundedQueue<std::string>> input = std::make_shared<BoundedQueue<std::string>>(1024);
  Collected out;
  std::promise<std::string> ended;  // the output seen when the reader reported its end
  platform::Child child;
  // After what its tasks touch: tearing the loop down ends them.
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::thread loop;

  explicit Local(std::vector<std::string> args = {}) {
    auto pty = platform::spawn_in_pty(
        {.program = wendro::testing::term_fixture_path(), .args = std::move(args), .working_dir = "/"});
    EXPECT_TRUE(pty) << pty.error().to_string();
    auto reader = pty->master.clone();
    auto writer = pty->master.clone();
    terminal->pid = pty->child.pid();
    terminal->killer.reset(::fcntl(pty->child.pidfd(), F_DUPFD_CLOEXEC, 3));
    terminal->master = std::move(pty->master);
    child = std::move(pty->child);
    auto sink = out.sink();
    auto started = start_local_terminal_io(
        io.get_executor(), "term_fixture", std::move(*reader), std::move(*writer), {.queue = input, .queued = terminal->input_queued},
        [sink](std::string text) { sink(std::move(text), 0); }, [this] { ended.set_value(out.text()); });
    EXPECT_TRUE(started) << started.error().to_string();
    loop = std::thread([this] { io.run(); });
  }
  ~Local() {
    (void)terminate_terminal_child(terminal);
    input->close();
    work.reset();
    io.stop();
    loop.join();
  }
  Result<void> type(std::string text) { return queue_local_input(*terminal, *input, std::move(text), kSession); }
};

TEST(LocalTerminal, TasksCarryInputAndOutputAndOperationsReachTheProgram) {
  Local local;
  ASSERT_TRUE(local.out.wait_for("ready"));
  ASSERT_TRUE(local.type("echo a\n"));
  ASSERT_TRUE(local.type("split\n"));
  EXPECT_TRUE(local.out.wait_for("\r\na\r\n")) << local.out.text();
  EXPECT_TRUE(local.out.wait_for("\xc3\xa9\r\n"));  // split across two writes, published whole

  SessionTerminal terminal = local.terminal;
  ASSERT_TRUE(resize_session_terminal(terminal, 33, 111));
  EXPECT_TRUE(local.out.wait_for("winch 33x111"));
  ASSERT_TRUE(request_pty_repaint(terminal));
  EXPECT_TRUE(local.out.wait_for("winch 33x111", 2)) << local.out.text();
  auto respawn = respawn_in_holder(terminal, {});
  ASSERT_FALSE(respawn);
  EXPECT_EQ(respawn.error().to_string(), "this terminal is not held by a holder process");

  ASSERT_TRUE(local.type("grandchild group\n"));
  pid_t job = std::stoi(local.out.line_after("grandchild pid "));
  ASSERT_TRUE(terminate_terminal_child(terminal));
  EXPECT_TRUE(ends_within(job, 5s));
  auto status = local.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

// The end of the output is reported after the child's last bytes were handed on, and the writer
// ends with it: input typed afterwards is refused, not queued for a task that is gone.
TEST(LocalTerminal, TheEndComesAfterTheLastOutputAndEndsTheWriter) {
  Local local;
  ASSERT_TRUE(local.out.wait_for("ready"));
  ASSERT_TRUE(local.type("flood 300000\n"));
  ASSERT_TRUE(local.type("exit 3\n"));
  auto ended = local.ended.get_future();
  ASSERT_EQ(ended.wait_for(15s), std::future_status::ready);
  const auto seen = ended.get();
  EXPECT_NE(seen.find("flood done"), std::string::npos);
  EXPECT_GE(std::count(seen.begin(), seen.end(), 'x'), 300000);
  EXPECT_TRUE(wendro::test_support::eventually([&] { return local.input->closed(); }, 5s, "the writer to close the queue"));
  auto refused = local.type("echo late\n");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().to_string(), HasSubstr("PTY writer is gone"));
  auto status = local.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
}

// A writer the child does not read from keeps its queue: input past the queue's room is
// refused as backlogged, and nothing typed before is lost once the child reads again.
TEST(LocalTerminal, AFullQueueIsRefusedAsBacklogged) {
  Local local;
  ASSERT_TRUE(local.out.wait_for("ready"));
  ::kill(local.child.pid(), SIGSTOP);
  // The terminal's own buffer takes some kilobytes; the queue's 1024 chunks come after it.
  Result<void> typed;
  int accepted = 0;
  for (; accepted < 100000 && (typed = local.type(std::string(64, 'k') + "\n")); ++accepted) {
  }
  ASSERT_FALSE(typed);
  EXPECT_THAT(typed.error().to_string(), HasSubstr("PTY input is backlogged"));
  ::kill(local.child.pid(), SIGCONT);
}

TEST_F(HolderTest, OperationsOnAnEndedLinkFailAsClosed) {
  Collected out;
  auto launched = launch(fixture_start(out));
  ASSERT_TRUE(out.wait_for("ready"));
  SessionTerminal terminal = std::shared_ptr<HolderLink>(std::move(launched.link));
  ASSERT_TRUE(terminate_terminal_child(terminal));
  auto& link = std::get<std::shared_ptr<HolderLink>>(terminal);
  ASSERT_EQ(link->exit_status().wait_for(15s), std::future_status::ready);
  // The writer ends once the holder is gone.
  EXPECT_TRUE(wendro::test_support::eventually([&] { return !link->repaint(); }, 5s, "the writer to end"));
  EXPECT_EQ(request_pty_repaint(terminal).error().to_string(), "terminal holder link is closed");
  EXPECT_EQ(resize_session_terminal(terminal, 1, 1).error().to_string(), "terminal holder link is closed");
  EXPECT_EQ(respawn_in_holder(terminal, {}).error().to_string(), "terminal holder link is closed");
}

}  // namespace
}  // namespace wendro::daemon::pty_holder::testing
