/*
 * Checks where log events go and which levels let them through. A Log handle has only a target
 * name, and the output bound by set_output decides through level_for and receives the lines in
 * write. The tests bind a table-driven output, use a Capture around a library call, and log with
 * no output bound by the test, reading the standard streams to see what reached them.
 */
#include "util/log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/util/platform/temp_dir.hpp"
#include "util/log/capture.hpp"
#include "util/self_replace/replace_binary.hpp"

namespace wendro::log {
namespace {
namespace fs = std::filesystem;

// An output whose levels come from a table, to show that handles follow a rebinding.
struct TableOutput final : Output {
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, Level, std::less<>> levels;
  std::vector<std::string> got;
  Level level_for(std::string_view target) const override {
    auto it = levels.find(target);
    return it == levels.end() ? Level::off : it->second;
  }
  void write(std::string_view target, Level, std::string_view line) override {
    got.push_back(fmt::format("{}: {}", target, line));
  }
};

TEST(UtilLog, HandlesFollowTheBoundOutputAndItsLevels) {
  // Both handles exist before the output is bound, so their levels have to come from a later
  // binding.
  Log a("test::a"), b("test::b");
  auto out = std::make_shared<TableOutput>();
  out->levels = {{"test::a", Level::info}, {"test::b", Level::err}};
  auto previous = set_output(out);
  a.info("shown", {kv("path", fs::path("/x y")), kv("n", 3)});
  a.debug("below the level");
  b.warn("below the level");
  b.error("also shown");
  // Editing the table tells the log nothing by itself; refresh_levels has to follow before b's
  // debug message can be expected.
  out->levels["test::b"] = Level::trace;
  refresh_levels();
  b.debug("shown after the refresh");
  set_output(previous);
  a.error("not seen: another output is bound");
  EXPECT_EQ(out->got, (std::vector<std::string>{"test::a: shown path=\"/x y\" n=3", "test::b: also shown",
                                                 "test::b: shown after the refresh"}));
}

// A library module's events reach the bound output, with their target, and nothing reaches
// standard output (before, they went to a logger of their own on stdout).
TEST(UtilLog, LibraryModulesLogThroughTheBoundOutput) {
  platform::testing::TempDir temp;
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the sweep looks for it.
  std::ofstream(temp.path() / "app.old") << "x";
  testing::internal::CaptureStdout();
  {
    Capture capture;
    self_replace::sweep_moved_aside_binaries(temp.path() / "app");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::info);
    EXPECT_EQ(lines[0].target, "wendro_util::self_replace");
    EXPECT_EQ(lines[0].line, fmt::format("removed moved-aside binary path={:?}", (temp.path() / "app.old").string()));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(UtilLog, UnboundLogWritesWarningsToStandardErrorOnly) {
  Log log("test::unbound");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  log.info("quiet");
  log.warn("loud", {kv("k", "v")});
  // Matching the whole of standard error also proves that the info event left nothing there.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning test::unbound: loud k=\"v\"\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace wendro::log
