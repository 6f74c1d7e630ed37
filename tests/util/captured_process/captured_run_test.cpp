#include "util/platform/process/captured_run.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/process_end.hpp"

namespace wendro::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

ProcessOptions sh(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

Result<CapturedOutput> capture(ProcessOptions command, std::string input, std::chrono::nanoseconds timeout) {
  asio::io_context io;
  std::optional<Result<CapturedOutput>> got;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = co_await run_captured(std::move(command), std::move(input), timeout); },
      asio::detached);
  io.run();
  return std::move(*got);
}

struct Case {
  const char* name;
  std::string script;
  std::string input;
  std::chrono::nanoseconds timeout;
  // Expected: a failure text, or the exit code and the output sizes.
  std::optional<std::string> failure;
  std::optional<int> code = 0;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
};

TEST(CapturedProcess, RunsTheTableOfChildren) {
  const Case cases[] = {
      {"exit 0", "exit 0", "", 5s, std::nullopt, 0},
      {"exit 3", "exit 3", "", 5s, std::nullopt, 3},
      {"killed by a signal", "kill -9 $$", "", 5s, std::nullopt, std::nullopt},
      {"stdout at the limit", "head -c 1048576 /dev/zero", "", 10s, std::nullopt, 0, 1048576},
      {"stdout one past the limit", "head -c 1048577 /dev/zero", "", 10s, "output is larger than 1024 KiB"},
      {"2 MiB of stdout", "head -c 2097152 /dev/zero", "", 10s, "output is larger than 1024 KiB"},
      // Ended at the limit, not read to its end.
      {"2 GiB of stdout", "head -c 2147483648 /dev/zero", "", 10s, "output is larger than 1024 KiB"},
      {"100 KiB of stderr is cut", "head -c 102400 /dev/zero >&2", "", 10s, std::nullopt, 0, 0, 65536},
      {"input echoed", "cat", "hello", 5s, std::nullopt, 0, 5},
      {"1 MiB of input ignored", "exit 3", std::string(1048576, 'x'), 5s, std::nullopt, 3},
      {"empty input closes stdin", "cat; echo done", "", 5s, std::nullopt, 0, 5},
      {"a sleeper past its limit", "sleep 30", "", 1s, "timed out after 1 s"},
      {"fractions are not printed", "sleep 30", "", 1500ms, "timed out after 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = capture(sh(c.script), c.input, c.timeout);
    if (c.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), *c.failure);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->exit_code, c.code);
    // The one child here without an exit code is the one killed by SIGKILL.
    EXPECT_EQ(got->signal, c.code ? 0 : SIGKILL);
    EXPECT_EQ(got->out.size(), c.out_size);
    EXPECT_EQ(got->err.size(), c.err_size);
  }
}

TEST(CapturedProcess, AMissingProgramFailsToStart) {
  auto got = capture({.program = "/nonexistent/program"}, "", 5s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "failed to start: No such file or directory");
}

TEST(CapturedProcess, StderrCutInsideACharacterDecodesAsAReplacement) {
  // 65,535 bytes, then a two-byte character whose second byte falls past the cut.
  auto got = capture(sh("head -c 65535 /dev/zero | tr '\\0' a >&2; printf '\\303\\251' >&2"), "", 5s);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->err.ends_with("a\xEF\xBF\xBD"));
}

std::string read_text(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[32] = {};
    text = std::string(buf, std::fread(buf, 1, sizeof buf - 1, f));
    std::fclose(f);
  }
  return text;
}

pid_t pid_in(const std::string& text) {
  pid_t pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  return pid;
}

TEST(CapturedProcess, GrandchildrenEndWithTheRun) {
  // A child that leaves a background sleeper holding its pipes: the run ends when the child
  // does, and the sleeper goes with it.
  auto left = capture(sh("sleep 60 & echo $!"), "", 20s);
  ASSERT_TRUE(left);
  const pid_t sleeper = pid_in(left->out);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(testing::ends_within(sleeper, 5s));

  // The same past a time limit.
  const auto path = ::testing::TempDir() + "/captured_grandchild_pid";
  auto timed = capture(sh("sleep 60 & echo $! > " + path + "; wait"), "", 1s);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "timed out after 1 s");
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[32] = {};
    text = std::string(buf, std::fread(buf, 1, sizeof buf - 1, f));
    std::fclose(f);
  }
  const pid_t waited = pid_in(text);
  ASSERT_GT(waited, 0);
  EXPECT_TRUE(testing::ends_within(waited, 5s));
}

TEST(CapturedProcess, AForkBombEndsWithItsGroup) {
  // A doubling tree of shells, 2^8 sleepers deep: the group kill at the limit ends every one.
  const auto path = ::testing::TempDir() + "/captured_bomb_pid";
  auto got = capture(sh("echo $$ > " + path + "; b() { if [ $1 -gt 0 ]; then b $(($1-1)) & b $(($1-1)) & fi; sleep 60; }; b 8"),
                 "", 2s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "timed out after 2 s");
  const pid_t group = pid_in(read_text(path));
  ASSERT_GT(group, 0);
  // Killed orphans may be handed to this test process (a child subreaper under the run guard):
  // it reaps them as it looks.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return ::killpg(group, 0) != 0 && errno == ESRCH;
      },
      20s, "every process of the group gone"));
}

TEST(CapturedProcess, AnAbandonedRunKillsItsChild) {
  asio::io_context io;
  const auto path = ::testing::TempDir() + "/captured_abandoned_pid";
  {
    asio::steady_timer stop(io);
    stop.expires_after(500ms);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          using namespace asio::experimental::awaitable_operators;
          auto run = run_captured(sh("echo $$ > " + path + "; exec sleep 60"), "", 30s);
          auto stopped = stop.async_wait(asio::use_awaitable);
          // race on one thread: the io_context is run by this thread alone.
          co_await (std::move(run) || std::move(stopped));
        },
        asio::detached);
    io.run();
  }
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  const std::string text(buf, std::fread(buf, 1, sizeof buf - 1, f));
  std::fclose(f);
  EXPECT_TRUE(testing::ends_within(pid_in(text), 5s));
}

TEST(CapturedProcess, FailureTextNamesTheLastStderrLine) {
  const struct {
    std::string err;
    std::optional<int> code;
    std::string want;
  } cases[] = {
      {"first\n  last line  \r\n\n", 1, "git failed: last line"},
      {"", 128, "git exited with code 128"},
      {"  \n", std::nullopt, "git exited with a signal"},
  };
  for (const auto& c : cases) {
    CapturedOutput out{.err = c.err, .exit_code = c.code};
    EXPECT_EQ(command_failure_text("git", out), c.want);
  }
}

}  // namespace
}  // namespace wendro::platform
