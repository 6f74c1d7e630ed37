#include "daemon/core/logging.hpp"
#include "tests/util/platform/temp_dir.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;

TEST(LogFilterTest, LongestTargetPrefixWins) {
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
  install_log_sinks({}, LogFilter::parse("off"));
}

class TempDir : public ::testing::Test {
 protected:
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
  auto file = RotatingLogFile::open(path, 1000, 10);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string(99, 'b')));  // 999 < 1000: no rotation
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
  ASSERT_TRUE(file->write("new"));
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(read(dir_ / "wendrod.log.1"), "current");
  for (int n = 2; n <= 9; ++n) EXPECT_EQ(read(dir_ / ("wendrod.log." + std::to_string(n))), std::to_string(n - 1));
  EXPECT_FALSE(fs::exists(dir_ / "wendrod.log.10"));
}

using FilterChoice = TempDir;

TEST(LogFilterProbe, ReadsLogFilterAlone) {
  EXPECT_EQ(probe_log_filter("log_filter = \"info\""), "info");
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
