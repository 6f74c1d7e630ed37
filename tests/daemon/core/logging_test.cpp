/*
 * Follows a log record from filter to output: the filter picks a level for the record's target,
 * message and fields become one line, and the installed sinks write it. Sinks and filter are
 * shared by the whole process, so each test that installs sinks ends by installing none, with the
 * filter off. The rotating file is driven directly, without that pipeline. The remaining tests
 * cover where the filter text comes from and how the log's tail is read; some of them change
 * environment variables, which are process-wide too.
 */
#include "daemon/core/log_line_format.hpp"
#include "daemon/core/log_tail.hpp"
#include "daemon/core/logging.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/self_replace/replace_binary.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;

TEST(LogFilterTest, LongestTargetPrefixWins) {
  // A bare level sets the fallback, a bare target means trace, and spaces and letter case don't
  // matter. For example, wendro_daemon::db::timed_lock matches both wendro_daemon (info) and
  // wendro_daemon::db (err), and the longer one decides.
  auto f = LogFilter::parse(" warn , wendro_daemon=info, wendro_daemon::db=ERROR,wendro_cluster ,bogus=loud");
  const std::pair<std::string_view, LogLevel> cases[] = {
      {"wendrod", LogLevel::warn},
      {"wendro_daemon", LogLevel::info},
      {"wendro_daemon::server", LogLevel::info},
      {"wendro_daemon::db", LogLevel::err},
      {"wendro_daemon::db::timed_lock", LogLevel::err},
      {"wendro_daemonx", LogLevel::warn},  // a name prefix is not a module prefix
      {"wendro_cluster::node", LogLevel::trace},
      {"bogus", LogLevel::warn},  // unknown level: directive ignored
  };
  for (const auto& [target, level] : cases) EXPECT_EQ(f.level_for(target), level) << target;
  // An empty filter still lets errors through; it does not stand for kDefaultLogFilter.
  EXPECT_EQ(LogFilter::parse("").level_for("x"), LogLevel::err);
  EXPECT_EQ(LogFilter::parse("debug").level_for("x"), LogLevel::debug);
  auto d = LogFilter::parse(kDefaultLogFilter);
  EXPECT_EQ(d.level_for("wendro_daemon"), LogLevel::warn);
  EXPECT_EQ(d.level_for("wendro_cluster::transport"), LogLevel::info);
  EXPECT_EQ(d.level_for("wendro_daemon::factory::engine"), LogLevel::info);
}

TEST(LogEvents, FieldsFollowTheMessageAndFilterApplies) {
  std::ostringstream out;
  install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(out)}, LogFilter::parse("warn,t::a=debug"));
  Log a("t::a"), b("t::b");
  a.debug("shown", {kv("path", fs::path("/x y")), kv("n", 3), kv("text", "q\"")});
  b.info("hidden");
  EXPECT_NE(out.str().find("t::a: shown path=\"/x y\" n=3 text=\"q\\\"\""), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("hidden"), std::string::npos);
  // The sink keeps a reference to the local stream, so it must be gone before the stream is
  // destroyed.
  install_log_sinks({}, LogFilter::parse("off"));
}

TEST(LogEvents, LibraryModulesReachThePipeline) {
  platform::testing::TempDir temp;
  std::ofstream(temp.path() / "app.old") << "x";
  std::ostringstream out;
  install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(out)}, LogFilter::parse("warn,wendro_util=debug"));
  // The sweep looks for leftovers beside the given path, so "app" itself need not exist. Its
  // message is only info, which the plain warn level would hide; hence the directive for
  // wendro_util.
  self_replace::sweep_moved_aside_binaries(temp.path() / "app");
  install_log_sinks({}, LogFilter::parse("off"));
  EXPECT_NE(out.str().find(" info wendro_util::self_replace: removed moved-aside binary path="), std::string::npos)
      << out.str();
}

TEST(LogEvents, ColourOnlyOnATerminalWithoutNoColor) {
  struct Case {
    bool terminal;
    const char* no_color;
    bool colour;
  };
  // An empty no_color counts as unset; any other value, such as "1", turns colour off. Without a
  // terminal there is no colour either way.
  const Case cases[] = {{true, nullptr, true}, {true, "", true}, {true, "1", false}, {false, nullptr, false}, {false, "", false}};
  for (const auto& c : cases)
    EXPECT_EQ(colour_on_stderr(c.terminal, c.no_color), c.colour) << c.terminal << " " << (c.no_color ? c.no_color : "unset");
}

// The pipeline formats lines itself; they must stay what the spdlog pattern
// "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v" wrote, in the colours of its terminal sink, for any time
// of any thread (the date is remembered per second, so a new second must not reuse the old one).
TEST(LogEvents, LinesKeepTheirFormatAcrossSecondsAndLevels) {
  using namespace std::chrono;
  // The reference formatter must use UTC: spdlog defaults to local time, while the pattern prints
  // a literal Z.
  spdlog::pattern_formatter pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  const system_clock::time_point base = sys_days{year{2026} / 12 / 31} + 23h + 59min + 59s;
  // The first time is 2026-12-31T23:59:59.999999 and the next, one microsecond later, is
  // 2027-01-01T00:00:00.000000, so every date field changes at once. The jump back to 1970 and
  // forward again catches a remembered date that is only refreshed when time advances.
  const system_clock::time_point times[] = {base + 999999us, base + 1000000us, base + 1000001us,
                                            system_clock::time_point{} + 7us, base + 1000001us};
  const LogLevel levels[] = {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::err,
                             LogLevel::critical};
  for (auto t : times)
    for (auto level : levels) {
      spdlog::details::log_msg msg(spdlog::string_view_t("wendro_daemon::t"), level, spdlog::string_view_t("said k=v"));
      // The constructor stamps the message with the current time; both formatters must see the
      // same instant.
      msg.time = time_point_cast<spdlog::log_clock::duration>(t);
      spdlog::memory_buf_t want;
      pattern.format(msg, want);
      std::string plain;
      append_log_line(plain, t, "wendro_daemon::t", level, "said k=v", false);
      EXPECT_EQ(plain, std::string(want.data(), want.size()));

      // The terminal sink colours the level's range and resets after it.
      const std::string_view colours[] = {"\033[37m", "\033[36m", "\033[32m", "\033[33m\033[1m", "\033[31m\033[1m",
                                          "\033[1m\033[41m"};
      std::string w(want.data(), want.size());
      // The colour range is filled in by pattern.format above, so it can't be read earlier. The
      // level's number indexes the table, whose order must therefore follow spdlog's enum from
      // trace to critical.
      std::string coloured_want = w.substr(0, msg.color_range_start) + std::string(colours[level]) +
                                  w.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start) +
                                  "\033[m" + w.substr(msg.color_range_end);
      std::string coloured;
      append_log_line(coloured, t, "wendro_daemon::t", level, "said k=v", true);
      EXPECT_EQ(coloured, coloured_want);
    }
}

// The standard-error sink writes each line whole through its descriptor.
TEST(LogEvents, TheDescriptorSinkWritesWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  install_log_sinks({make_fd_line_sink(fds[1], false)}, LogFilter::parse("info"));
  Log("t::fd").info("first", {kv("n", 1)});
  Log("t::fd").debug("filtered out");
  Log("t::fd").warn("second");
  install_log_sinks({}, LogFilter::parse("off"));
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // read returns 0 only when no write end is open any more; with one left open this loop would
  // block instead of ending.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ASSERT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
  const auto second = got.find('\n') + 1;
  // The time takes 27 characters, as in 2026-12-31T23:59:59.999999Z, and is skipped because it
  // differs on each run.
  EXPECT_EQ(got.substr(27, second - 27), " info t::fd: first n=1\n") << got;
  EXPECT_EQ(got.substr(second + 27), " warning t::fd: second\n") << got;
}

// Gives each test its own folder. The aliases below only provide suite names for TEST_F. dir_ is
// initialised from temp_, so temp_ must stay declared first.
class TempDir : public ::testing::Test {
 protected:
  // A missing file reads as an empty string, so a test for absence has to use fs::exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

using RotatingLogFileTest = TempDir;

TEST_F(RotatingLogFileTest, RotatesBeforeALineThatWouldReachTheLimit) {
  auto path = dir_ / "wendrod.log";
  std::ofstream(path) << std::string(900, 'a');
  // The 900 bytes already in the file count towards the limit of 1000, so 99 more give 999 and
  // still fit.
  auto file = RotatingLogFile::open(path, 1000, 10);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string(99, 'b')));  // 999 < 1000: no rotation
  // The size is checked while the file is open, so a write may not leave its bytes in a buffer.
  EXPECT_EQ(fs::file_size(path), 999u);
  ASSERT_TRUE(file->write("c"));  // would reach 1000: rotate first
  EXPECT_EQ(read(path), "c");
  EXPECT_EQ(fs::file_size(dir_ / "wendrod.log.1"), 999u);
}

TEST_F(RotatingLogFileTest, KeepsTenFilesDroppingTheOldest) {
  auto path = dir_ / "wendrod.log";
  for (int n = 1; n <= 9; ++n) std::ofstream(dir_ / ("wendrod.log." + std::to_string(n))) << n;
  std::ofstream(path) << "current";
  auto file = RotatingLogFile::open(path, 10, 10);
  ASSERT_TRUE(file);
  // "current" has 7 bytes, and 3 more reach the limit of 10, which forces a rotation.
  ASSERT_TRUE(file->write("new"));
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(read(dir_ / "wendrod.log.1"), "current");
  // Each old file held its own number, so after moving up one place file n holds n - 1. The former
  // 9 is dropped: ten files means the current one plus .1 to .9.
  for (int n = 2; n <= 9; ++n) EXPECT_EQ(read(dir_ / ("wendrod.log." + std::to_string(n))), std::to_string(n - 1));
  EXPECT_FALSE(fs::exists(dir_ / "wendrod.log.10"));
}

using FilterChoice = TempDir;

TEST(LogFilterProbe, ReadsLogFilterAlone) {
  EXPECT_EQ(probe_log_filter("log_filter = \"info\""), "info");
  // Here log_filter belongs to [cluster], and only a top-level key counts. In the next case a
  // wrong type in another key does no harm.
  EXPECT_EQ(probe_log_filter("port = \"not a port\"\n[cluster]\nx = 1\nlog_filter = \"no\"\n"), std::nullopt);
  EXPECT_EQ(probe_log_filter("port = \"wrong\"\nlog_filter = \"debug\"\n[cluster]\npeer_port = -1\n"), "debug");
  EXPECT_EQ(probe_log_filter("log_filter = \"  \""), std::nullopt);
  EXPECT_EQ(probe_log_filter("log_filter = 3"), std::nullopt);
  EXPECT_EQ(probe_log_filter("log_filter = "), std::nullopt);
}

TEST_F(FilterChoice, EnvironmentThenConfigThenDefault) {
  auto config = dir_ / "config.toml";
  std::vector<std::string> args{"--config", config.string()};
  ::unsetenv("WENDRO_LOG");
  // The variable is cleared first because it would override the file. Blank, broken or misplaced
  // settings all fall back to the default.
  const std::pair<std::string, std::string> cases[] = {
      {"log_filter = \"debug\"\n", "debug"},
      {"log_filter = \"   \"\n", std::string(kDefaultLogFilter)},
      {"log_filter = [broken\n", std::string(kDefaultLogFilter)},
      {"port = 1\n[section]\nlog_filter = \"info\"\n", std::string(kDefaultLogFilter)},
  };
  for (const auto& [text, want] : cases) {
    std::ofstream(config) << text;
    EXPECT_EQ(choose_log_filter(args), want) << text;
  }
  fs::remove(config);
  EXPECT_EQ(choose_log_filter(args), kDefaultLogFilter);
  std::ofstream(config) << "log_filter = \"debug\"\n";
  ::setenv("WENDRO_LOG", "trace", 1);
  EXPECT_EQ(choose_log_filter(args), "trace");
  ::unsetenv("WENDRO_LOG");
}

}  // namespace
}  // namespace wendro::daemon

namespace wendro::daemon {
namespace {

TEST(DaemonLogTail, LastLinesOrNoFile) {
  platform::testing::TempDir tmp;
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(*daemon_log_tail(3), std::vector<std::string>{"(no log file found)"});
  std::ofstream(tmp / "wendro/wendrod.log") << "one\ntwo\nthree\n";
  EXPECT_EQ(*daemon_log_tail(2), (std::vector<std::string>{"two", "three"}));
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace wendro::daemon
