// A terminal the daemon owns itself, and the session operations over both kinds of terminal.
#include <fcntl.h>

#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/pty_holder/local_pty.hpp"
#include "daemon/pty_holder/session_terminal.hpp"
#include "holder_harness.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace {
using ::testing::HasSubstr;

struct Local {
  std::shared_ptr<LocalTerminal> terminal = std::make_shared<LocalTerminal>();
  std::shared_ptr<BoundedQueue<std::string>> input = std::make_shared<BoundedQueue<std::string>>(1024);
  Collected out;
  platform::Child child;

  Local() {
    auto pty = platform::spawn_in_pty({.program = wendro::testing::term_fixture_path(), .working_dir = "/"});
    EXPECT_TRUE(pty) << pty.error().to_string();
    auto reader = pty->master.clone();
    auto writer = pty->master.clone();
    terminal->pid = pty->child.pid();
    terminal->killer.reset(::fcntl(pty->child.pidfd(), F_DUPFD_CLOEXEC, 3));
    terminal->master = std::move(pty->master);
    child = std::move(pty->child);
    auto sink = out.sink();
    std::thread(pty_reader_thread, "term_fixture", std::move(*reader), [sink](std::string text) { sink(std::move(text), 0); }).detach();
    std::thread(pty_writer_thread, "term_fixture", input, std::move(*writer)).detach();
  }
  ~Local() { input->close(); }
};

TEST(LocalTerminal, ThreadsCarryInputAndOutputAndOperationsReachTheProgram) {
  Local local;
  ASSERT_TRUE(local.out.wait_for("ready"));
  ASSERT_TRUE(local.input->try_push("echo a\n") == QueuePush::accepted);
  ASSERT_TRUE(local.input->try_push("split\n") == QueuePush::accepted);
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

  ASSERT_TRUE(local.input->try_push("grandchild group\n") == QueuePush::accepted);
  pid_t job = std::stoi(local.out.line_after("grandchild pid "));
  ASSERT_TRUE(terminate_terminal_child(terminal));
  EXPECT_TRUE(ends_within(job, 5s));
  auto status = local.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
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
  for (int i = 0; i < 500 && link->repaint(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(request_pty_repaint(terminal).error().to_string(), "terminal holder link is closed");
  EXPECT_EQ(resize_session_terminal(terminal, 1, 1).error().to_string(), "terminal holder link is closed");
  EXPECT_EQ(respawn_in_holder(terminal, {}).error().to_string(), "terminal holder link is closed");
}

}  // namespace
}  // namespace wendro::daemon::pty_holder::testing
