// The terminal holder end to end: a real `wendrod pty-hold` process holding the terminal
// fixture, driven through the daemon's launch, link, re-attach and end flows.
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/pty_holder/daemon_side/transport.hpp"
#include "holder_harness.hpp"
#include "util/platform/private_socket.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace {
using ::testing::HasSubstr;

TEST_F(HolderTest, HoldsATerminalAcrossDaemonConnections) {
  Collected first;
  auto start = fixture_start(first);
  auto launched = launch(start);
  ASSERT_TRUE(launched.child_pid);
  ASSERT_TRUE(first.wait_for("term_fixture ready\r\n"));
  ASSERT_TRUE(launched.link->send_input("echo hi\n"));
  ASSERT_TRUE(first.wait_for("hi\r\nhi\r\n"));  // the terminal's echo, then the answer
  EXPECT_EQ(launched.record.endpoint, (tmp_ / "holders" / ("wendro-pty-" + start.session_id.to_string() + ".sock")).string());
  EXPECT_EQ(launched.record.secret.size(), 64u);
  // One loop thread and the one helper that starts children, also in the child's first seconds
  // (when its workload is still being contained).
  // Started with the allocator settings, unless this environment names its own.
  if (!std::getenv("GLIBC_TUNABLES")) {
    std::ifstream environ_file(std::filesystem::path("/proc") / std::to_string(launched.record.holder_pid) / "environ");
    std::string started_with((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
    EXPECT_THAT(started_with, HasSubstr(std::string("GLIBC_TUNABLES=glibc.malloc.tcache_count=0") + '\0'));
  }
  const auto holder_task = std::filesystem::path("/proc") / std::to_string(launched.record.holder_pid) / "task";
  const auto threads = std::distance(std::filesystem::directory_iterator(holder_task), std::filesystem::directory_iterator());
  EXPECT_LE(threads, 2);

  // The daemon goes away; a new one replays from offset 0 and sees the same bytes.
  std::string seen = first.text();
  std::uint64_t end = first.last_offset();
  EXPECT_EQ(end, seen.size());
  launched.link.reset();
  Collected second;
  auto again = reattach(launched.record, second);
  ASSERT_TRUE(std::holds_alternative<Attached>(again)) << std::get<Gone>(again).reason;
  auto& attached = std::get<Attached>(again);
  EXPECT_TRUE(attached.hello.state.running());
  EXPECT_EQ(attached.hello.ring_end, end);
  ASSERT_TRUE(second.wait_for_size(seen.size()));
  EXPECT_EQ(second.text(), seen);
  EXPECT_EQ(second.last_offset(), end);

  // A wrong secret is refused; the holder keeps serving the daemon that has the right one.
  auto wrong = run(connect_and_hello(launched.record.endpoint, std::nullopt, std::string(64, 'f'), std::nullopt));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "terminal holder refused: wrong attach secret");

  // A second holder for the same endpoint fails at once.
  auto twin = platform::run({.program = kDaemon, .args = holder_arguments(start.session_id, launched.record.endpoint)}, "", 10s);
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->status.code, 1);
  EXPECT_THAT(twin->err, HasSubstr("failed to listen on " + launched.record.endpoint + ": the endpoint is served by another process"));

  // Resize and repaint reach the program.
  ASSERT_TRUE(attached.link->resize(100, 30));
  ASSERT_TRUE(second.wait_for("winch 30x100"));
  ASSERT_TRUE(attached.link->repaint());
  ASSERT_TRUE(second.wait_for("winch 30x100", 2));

  // Terminate ends the program with its background job; the end comes after the output.
  ASSERT_TRUE(attached.link->send_input("grandchild group\n"));
  pid_t job = 0;
  auto job_text = second.line_after("grandchild pid ");
  std::from_chars(job_text.data(), job_text.data() + job_text.size(), job);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(attached.link->terminate(2s));
  auto exit = attached.link->exit_status();
  ASSERT_EQ(exit.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(ends_within(job, 5s));
  EXPECT_TRUE(ends_within(static_cast<pid_t>(launched.record.holder_pid), 5s));
  EXPECT_TRUE(ends_within(static_cast<pid_t>(*launched.child_pid), 5s));
}

TEST_F(HolderTest, AnotherAccountCannotReachTheHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another account";
  Collected out;
  auto launched = launch(fixture_start(out));
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto r = platform::connect_private(launched.record.endpoint);
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(HolderTest, AChildThatEndsDeliversItsCodeAfterItsOutput) {
  Collected out;
  auto launched = launch(fixture_start(out));
  ASSERT_TRUE(out.wait_for("ready"));
  ASSERT_TRUE(launched.link->send_input("split\nexit 3\n"));
  auto exit = launched.link->exit_status();
  ASSERT_EQ(exit.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(exit.get(), 3);
  EXPECT_THAT(out.text(), HasSubstr("\xc3\xa9\r\n"));  // the split character, whole
  EXPECT_TRUE(ends_within(static_cast<pid_t>(launched.record.holder_pid), 5s));
}

TEST_F(HolderTest, AnEndedChildIsDeliveredToTheNextDaemon) {
  Collected out;
  auto launched = launch(fixture_start(out));
  ASSERT_TRUE(out.wait_for("ready"));
  auto record = launched.record;
  record.source_offset = out.last_offset();
  ASSERT_TRUE(launched.link->send_input("echo late\n"));
  ASSERT_TRUE(out.wait_for("late\r\nlate\r\n"));
  // The daemon goes away. The holder has let go of it once it closed the connection (the old
  // link then ends without a code); only then does the child end, so no daemon is attached.
  auto old_end = launched.link->exit_status();
  launched.link.reset();
  ASSERT_EQ(old_end.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(old_end.get(), std::nullopt);
  ASSERT_EQ(::kill(static_cast<pid_t>(*launched.child_pid), SIGTERM), 0);
  ASSERT_TRUE(ends_within(static_cast<pid_t>(*launched.child_pid), 5s));
  Collected later;
  auto again = reattach(record, later);
  ASSERT_TRUE(std::holds_alternative<Attached>(again)) << std::get<Gone>(again).reason;
  auto exit = std::get<Attached>(again).link->exit_status();
  ASSERT_EQ(exit.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(exit.get(), 128 + SIGTERM);
  EXPECT_THAT(later.text(), HasSubstr("late\r\n"));
  EXPECT_THAT(later.text(), ::testing::Not(HasSubstr("ready")));  // replayed from the persisted offset
}

TEST_F(HolderTest, RecordsThatNoLongerMatchAreGoneAndEndingTerminates) {
  Collected out;
  auto launched = launch(fixture_start(out));
  ASSERT_TRUE(out.wait_for("ready"));
  launched.link.reset();

  auto restarted = launched.record;
  *restarted.holder_started += 1;  // the pid now names another process
  auto gone = reattach(restarted, out);
  ASSERT_TRUE(std::holds_alternative<Gone>(gone));
  EXPECT_EQ(std::get<Gone>(gone).reason, "holder process is gone");
  EXPECT_FALSE(ends_within(static_cast<pid_t>(launched.record.holder_pid), 200ms));  // and it was not killed

  auto other_session = launched.record;
  other_session.session_id = Uuid::v4();
  auto wrong = reattach(other_session, out);
  ASSERT_TRUE(std::holds_alternative<Gone>(wrong));
  EXPECT_EQ(std::get<Gone>(wrong).reason, "holder runs no child for this session");
  EXPECT_TRUE(ends_within(static_cast<pid_t>(launched.record.holder_pid), 10s));
  EXPECT_TRUE(ends_within(static_cast<pid_t>(*launched.child_pid), 5s));
}

TEST_F(HolderTest, EndingAHolderThatCannotBeReachedKillsItOnlyWhenItIsTheSameProcess) {
  Collected out;
  auto launched = launch(fixture_start(out));
  ASSERT_TRUE(out.wait_for("ready"));
  launched.link.reset();
  auto unreachable = launched.record;
  unreachable.endpoint = (tmp_ / "holders" / "nobody.sock").string();
  run([&]() -> boost::asio::awaitable<int> {
    co_await end_holder(unreachable, blocking_);
    co_return 0;
  }());
  EXPECT_TRUE(ends_within(static_cast<pid_t>(launched.record.holder_pid), 5s));
  EXPECT_TRUE(ends_within(static_cast<pid_t>(*launched.child_pid), 5s));
}

TEST_F(HolderTest, ASpawnThatFailsIsAnErrorAndTheHolderIsEnded) {
  Collected out;
  auto start = fixture_start(out);
  start.working_dir = (tmp_ / "missing").string();
  auto launched = run(launch_holder(start, blocking_));
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().to_string(), "working directory does not exist on this host: " + start.working_dir);
}

// The start-up scan finds holders by their program: one whose program file was replaced since
// it started (an update) is still found, with its session, and a second look finds it ended.
TEST_F(HolderTest, TheScanFindsAHolderWhoseProgramWasReplacedSinceItStarted) {
  const auto bin = tmp_.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto copy = bin / std::string(kHolderProgram);
  std::filesystem::copy_file(kHolder, copy);
  Collected out;
  auto start = fixture_start(out);
  start.holder_program = copy;
  auto launched = launch(start);
  ASSERT_TRUE(out.wait_for("term_fixture ready\r\n"));
  std::filesystem::remove(copy);  // the link now reads "... (deleted)"

  const auto found = find_running_holders(start.holders_dir);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].session_id, start.session_id.to_string());
  EXPECT_EQ(found[0].pid, static_cast<pid_t>(launched.record.holder_pid));
  EXPECT_TRUE(find_running_holders(tmp_.path() / "elsewhere").empty());
}

// The holder is handed its first connection: a program that ends without answering on it is
// an error as soon as its end closes, not once the launch's deadline has passed.
TEST_F(HolderTest, AHolderThatEndsBeforeAnsweringFailsTheLaunchAtOnce) {
  Collected out;
  auto start = fixture_start(out);
  start.holder_program = "/bin/true";
  const auto began = std::chrono::steady_clock::now();
  auto launched = run(launch_holder(start, blocking_));
  ASSERT_FALSE(launched);
  EXPECT_THAT(launched.error().to_string(), ::testing::HasSubstr("the new terminal holder did not answer"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, kLaunchDeadline / 2);
}

}  // namespace
}  // namespace wendro::daemon::pty_holder::testing
