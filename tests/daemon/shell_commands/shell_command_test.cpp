// Shell commands in real terminals: what a run reports from its start to its final screen.

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "daemon/shell_commands/live_output.hpp"
#include "daemon/shell_commands/shell_command.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_end.hpp"

namespace wendro::daemon::shell_commands {
namespace {

using namespace std::chrono_literals;

// The loop the commands run on (two threads, as a daemon's loop has several) and the blocking pool.
class TestLoop {
 public:
  // The threads start in the constructor body, when io_, its work guard and the pool already
  // exist. Without the guard, run() would return at once on an empty loop and later commands would
  // have no thread to run on.
  TestLoop() {
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return without waiting for handlers that are still pending. The loop
  // threads are joined before the members go away, because destroying a joinable std::thread
  // terminates the program. The pool is joined last, when no loop thread can hand it more work;
  // io_ still exists then, so a pool task may still post to it.
  ~TestLoop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  boost::asio::thread_pool pool_{2};
  std::thread threads_[2];
};

// Built on first use and kept until the program exits, so the tests share one loop and one pool.
TestLoop& test_loop() {
  static TestLoop loop;
  return loop;
}

// Lets a test pass just the spec and the sink. The inner call has four arguments, so it goes to
// the function under test and not back to this one.
Result<ShellCommandHandle> start_shell_command(const ShellCommandSpec& spec, ShellEventSink sink) {
  return start_shell_command(test_loop().executor(), test_loop().pool(), spec, std::move(sink));
}

// Collects one run's events and lets the test wait for one of them.
class Events {
 public:
  // The sink is called on other threads than the test's, so it appends under the mutex and then
  // wakes a waiting test. It holds a bare pointer to this object, which must therefore outlive the
  // run.
  ShellEventSink sink() {
    return [this](ShellEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
      return true;
    };
  }
  // The predicate runs with mutex_ held. It must look at the vector it is given and not call
  // live_text() or prompts(), which lock the same non-recursive mutex and would deadlock. A limit
  // of zero just tests the events collected so far.
  bool wait_for(const std::function<bool(const std::vector<ShellEvent>&)>& done, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  // Relies on ShellFinished being the last event of a run, since it looks at the back of the list
  // and nowhere else. An empty result means that the limit passed first.
  std::optional<ShellFinished> finished(std::chrono::seconds limit = 60s) {
    if (!wait_for([](const auto& e) { return !e.empty() && std::holds_alternative<ShellFinished>(e.back()); }, limit))
      return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::get<ShellFinished>(events_.back());
  }
  // Joins the pieces in the order they arrived, so a word split over two events is still found.
  std::string live_text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : events_)
      if (const auto* o = std::get_if<ShellOutput>(&e)) out += o->text;
    return out;
  }
  // Lists the echo state from each prompt event in order: true when the command turned echo off,
  // false when the prompt was cleared.
  std::vector<bool> prompts() {
    std::lock_guard lock(mutex_);
    std::vector<bool> out;
    for (const auto& e : events_)
      if (const auto* p = std::get_if<ShellPrompt>(&e)) out.push_back(p->echo_off);
    return out;
  }
  // Keeps the piece boundaries that live_text() loses, so a test can check the size limit of a
  // single event.
  std::vector<std::size_t> piece_sizes() {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> out;
    for (const auto& e : events_)
      if (const auto* o = std::get_if<ShellOutput>(&e)) out.push_back(o->text.size());
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShellEvent> events_;
};

// Waits until the live output holds `text`.
::testing::AssertionResult wait_live(Events& events, std::string_view text) {
  return test_support::eventually([&] { return events.live_text().find(text) != std::string::npos; }, 30s,
                                  "the live output to hold " + std::string(text),
                                  [&] { return events.live_text(); });
}

// The assignments replace whatever shell_command_line put in these fields, so the runs share one
// folder, search path, locale and terminal type. Without a second argument the default timings
// apply.
ShellCommandSpec spec_for(const std::string& command, ShellTimings timings = {}) {
  ShellCommandSpec spec = shell_command_line("/bin/sh", command);
  spec.working_dir = std::filesystem::temp_directory_path().string();
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
  spec.timings = timings;
  return spec;
}

// The process may still be on its way out when the test asks, so it gets ten seconds to end.
bool process_gone(pid_t pid) { return wendro::testing::ends_within(pid, 10s); }

// The final text comes without the trailing line break that echo writes. A missing exit code is a
// result of its own here: kill -9 ends the shell by a signal, which leaves no code to report.
TEST(ShellCommand, RunsToItsFinalScreen) {
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::uint32_t> code;
    std::string final_text;
  } cases[] = {
      {"a clean exit", "printf 'hello\\n'", 0, "hello"},
      {"an exit code", "echo failing; exit 3", 3, "failing"},
      {"killed by a signal: no code", "echo bye; kill -9 $$", std::nullopt, "bye"},
      // The shell's end hangs its terminal up; a job that ignores the hang-up (from its start, so
      // that the shell cannot end first) goes on writing.
      {"output within the quiet window after the exit", "trap '' HUP; (sleep 0.1; echo late) & echo early", 0,
       "early\nlate"},
      {"a quoted argument reaches the shell whole", R"(set -- "a b" c; echo $# "$1")", 0, "2 a b"},
  };
  for (const auto& c : cases) {
    // A fresh collector for each case keeps finished() from seeing the end of the run before.
    Events events;
    auto started = start_shell_command(spec_for(c.command), events.sink());
    ASSERT_TRUE(started) << c.name << ": " << started.error().to_string();
    auto finished = events.finished();
    ASSERT_TRUE(finished) << c.name;
    EXPECT_EQ(finished->exit_code, c.code) << c.name;
    EXPECT_EQ(finished->text, c.final_text) << c.name << "; live: " << events.live_text();
    EXPECT_FALSE(finished->stop) << c.name;
    EXPECT_FALSE(finished->truncated) << c.name;
    // Looks for at most the first four characters, such as earl out of early and late, so the
    // check does not depend on how the live output breaks lines.
    EXPECT_NE(events.live_text().find(c.final_text.substr(0, 4)), std::string::npos) << c.name;
  }
}

// A stop reports its reason in place of an exit code, and the screen up to that moment is still
// delivered.
TEST(ShellCommand, StoppedCommandsHaveNoCode) {
  struct Case {
    const char* name;
    ShellTimings timings;
    std::optional<StopReason> request;  // none: left to the idle limit
    StopReason reason;
  } cases[] = {
      {"cancelled", {}, StopReason::cancelled, StopReason::cancelled},
      {"idle", {.idle_limit = 1s}, std::nullopt, StopReason::timed_out},
      // A later request does not change the first reason.
      {"cancelled after the idle limit", {.idle_limit = 1s}, std::nullopt, StopReason::timed_out},
  };
  for (const auto& c : cases) {
    Events events;
    // The word never would reach the final text if the shell went on after its sleep, so a final
    // text of ready shows that the stop ended the whole command line.
    auto started = start_shell_command(spec_for("echo ready; sleep 300; echo never", c.timings), events.sink());
    ASSERT_TRUE(started) << c.name;
    ASSERT_TRUE(wait_live(events, "ready")) << c.name;
    if (c.request) {
      // Asked twice on purpose: a repeated stop must neither fail nor change the outcome.
      started->stop(*c.request);
      started->stop(*c.request);
    }
    // This row has the same data as the idle one and is told apart by its name alone, so renaming
    // it in the table would silently drop the late request. The wait of 1.5 s after ready passes
    // the 1 s limit, and the cancel then comes second.
    if (std::string_view(c.name) == "cancelled after the idle limit") {
      std::this_thread::sleep_for(1500ms);  // the real command outlives its 1 s idle limit
      started->stop(StopReason::cancelled);
    }
    auto finished = events.finished();
    ASSERT_TRUE(finished) << c.name;
    EXPECT_EQ(finished->stop, c.reason) << c.name;
    EXPECT_FALSE(finished->exit_code) << c.name;
    EXPECT_EQ(finished->text, "ready") << c.name;
  }
}

// Turning echo off while waiting for input is what raises the prompt event, and turning it on
// again clears it, which gives the expected pair true, false.
TEST(ShellCommand, InputReachesTheCommandAndClearsThePrompt) {
  Events events;
  // The closing sleep keeps the command alive for half a second with echo on again, which leaves
  // time for the change to be seen before the end.
  auto started = start_shell_command(spec_for("stty -echo; printf 'Password: '; read x; stty echo; echo; echo got-$x; sleep 0.5"),
                                     events.sink());
  ASSERT_TRUE(started);
  ASSERT_TRUE(test_support::eventually([&] { return !events.prompts().empty(); }, 30s, "a prompt"));
  // One byte over the limit must refuse the whole input. Had part of these 4097 bytes been
  // written, read would have taken them ahead of hunter2 and got-hunter2 would not appear.
  auto too_long = started->write_input(std::string(kMaxInputBytes + 1, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "input is too long (at most 4096 bytes at a time)");
  // The carriage return stands for the Enter key; the terminal turns it into the newline that
  // completes the line for read.
  ASSERT_TRUE(started->write_input("hunter2\r"));
  auto finished = events.finished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0u);
  EXPECT_NE(finished->text.find("got-hunter2"), std::string::npos) << finished->text;
  EXPECT_EQ(events.prompts(), (std::vector<bool>{true, false}));
  // The handle stays usable after the run has ended and answers with an error.
  auto late = started->write_input("x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "the command has already ended");
}

TEST(ShellCommand, InputCountsAsActivity) {
  Events events;
  auto started = start_shell_command(spec_for("stty -echo; echo ready; sleep 300", {.idle_limit = 2s}), events.sink());
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_live(events, "ready"));
  // Writes come 0.5 s apart, well inside the 2 s limit, but last 3 s together. If input did not
  // restart the idle time, the command would be stopped before the loop is over.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(500ms);  // typing at a real pace, 3 s in all, past the 2 s idle limit
    // An empty input gives the terminal nothing to echo, so no output can restart the idle time in
    // its place.
    ASSERT_TRUE(started->write_input(""));
  }
  // A zero limit asks whether the run has ended by now, without waiting. The next call then waits
  // for the idle limit to strike once the typing has stopped.
  EXPECT_FALSE(events.finished(0s)) << "stopped although typed into";
  auto finished = events.finished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->stop, StopReason::timed_out);
}

TEST(ShellCommand, HugeOutputPausesLiveOutputButNotTheFinalScreen) {
  Events events;
  // Three MiB of x without a line break, then a short last line. That line tells the two outputs
  // apart: the final text must end with it, while the live output must have paused before it.
  auto started = start_shell_command(spec_for("head -c 3145728 /dev/zero | tr '\\0' x; echo; echo the-end"), events.sink());
  ASSERT_TRUE(started);
  auto finished = events.finished(120s);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0u);
  EXPECT_TRUE(finished->truncated);
  EXPECT_LE(finished->text.size(), kFinalTextBytes);
  EXPECT_TRUE(finished->text.ends_with("the-end")) << finished->text.substr(finished->text.size() - 40);
  const std::string live = events.live_text();
  // The notice has to be the very end of the live text, so nothing may follow it once the output
  // is paused.
  EXPECT_TRUE(live.ends_with(kLivePausedNotice));
  EXPECT_EQ(live.find("the-end"), std::string::npos);
  // A piece may carry the notice behind its own text, so the bound is the sum of both sizes.
  for (std::size_t size : events.piece_sizes()) EXPECT_LE(size, kLivePieceBytes + kLivePausedNotice.size());
}

TEST(ShellCommand, AGrandchildThatOutlivesTheShellIsKilled) {
  Events events;
  // An ignored signal stays ignored in child processes, so the background sleep survives the
  // hang-up at the shell's end and has to be killed by other means. The shell prints the job's pid
  // with $! so that the test can look for it.
  auto started = start_shell_command(spec_for("trap '' HUP; sleep 300 & echo grandchild=$!"), events.sink());
  ASSERT_TRUE(started);
  auto finished = events.finished();
  ASSERT_TRUE(finished);
  // The code is the shell's own; killing the leftover job does not change it.
  EXPECT_EQ(finished->exit_code, 0u);
  const auto at = finished->text.find("grandchild=");
  ASSERT_NE(at, std::string::npos) << finished->text;
  // The pid starts 11 characters on, after grandchild= itself, and std::stoi stops at the first
  // character that is not a digit.
  const pid_t grandchild = std::stoi(finished->text.substr(at + 11));
  EXPECT_TRUE(process_gone(grandchild));
}

// The end of a command races the reading of what it wrote last: none of it may be lost.
TEST(ShellCommand, EveryByteWrittenJustBeforeTheExitArrives) {
  Events events;
  auto started = start_shell_command(spec_for("head -c 200000 /dev/zero | tr '\\0' y; echo; echo tail-end"), events.sink());
  ASSERT_TRUE(started);
  auto finished = events.finished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0u);
  EXPECT_TRUE(finished->text.ends_with("tail-end")) << finished->text.substr(finished->text.size() - 40);
  const std::string live = events.live_text();
  // The letter y occurs nowhere else in the output, so an exact count of 200000 shows both lost
  // and repeated bytes. This amount must also stay below the point where live output pauses.
  EXPECT_EQ(std::ranges::count(live, 'y'), 200000);
  EXPECT_NE(live.find("tail-end"), std::string::npos);
}

TEST(ShellCommand, AStopEndsACommandInTheMiddleOfABurst) {
  Events events;
  // yes writes without end or pause, so neither an exit nor the idle limit can finish this run
  // before the stop does.
  auto started = start_shell_command(spec_for("yes burst"), events.sink());
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_live(events, "burst"));
  const pid_t pid = started->pid();
  started->stop(StopReason::cancelled);
  auto finished = events.finished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->stop, StopReason::cancelled);
  EXPECT_FALSE(finished->exit_code);
  EXPECT_TRUE(process_gone(pid));
}

// A command that never reads: its terminal fills up and a write stays pending. The run still
// ends when stopped, and refuses input afterwards.
TEST(ShellCommand, InputToACommandThatNeverReadsIsDroppedAtItsEnd) {
  Events events;
  // Raw mode without echo keeps the typed bytes from coming back as output, so they stay in the
  // terminal's input queue.
  auto started = start_shell_command(spec_for("stty raw -echo; echo ready; sleep 300"), events.sink());
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_live(events, "ready"));
  const std::string chunk(kMaxInputBytes, 'k');
  // 64 chunks of 4096 bytes make 256 KiB, far more than a terminal queues for a reader. Each call
  // must still succeed, so accepting input may not depend on its having been written.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(started->write_input(chunk)) << i;
  started->stop(StopReason::cancelled);
  auto finished = events.finished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->stop, StopReason::cancelled);
  auto late = started->write_input("x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "the command has already ended");
}

// The refusal comes back from the start call itself, so there is no run and no event to wait for.
TEST(ShellCommand, AMissingFolderIsRefused) {
  Events events;
  auto spec = spec_for("true");
  spec.working_dir = "/nonexistent/folder";
  auto started = start_shell_command(spec, events.sink());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "working directory does not exist on this host: /nonexistent/folder");
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
