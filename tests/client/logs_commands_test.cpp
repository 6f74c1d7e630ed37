// The performance recorder's report as `wendro logs perf` writes it.

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/diagnostics/logs_commands.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client {
namespace {

// Hands emit_perf_recording a captured console and checks where each outcome lands: report text on
// stdout, status lines on stderr, or the report in a file when a path is given. Both the recording
// and the path are optional. Text that parses as JSON comes out indented, while other text passes
// through unchanged apart from a closing line end.
TEST(PerfReport, PrettyWhenJsonElseAsReceived) {
  {
    testing::CapturedConsole c;
    ASSERT_TRUE(emit_perf_recording(c.console, "c1", std::string(R"({"a":[1]})"), std::nullopt));
    EXPECT_EQ(c.out(), "{\n  \"a\": [\n    1\n  ]\n}\n");
  }
  {
    testing::CapturedConsole c;
    ASSERT_TRUE(emit_perf_recording(c.console, "c1", std::string("not json {"), std::nullopt));
    EXPECT_EQ(c.out(), "not json {\n");
  }
  {
    testing::CapturedConsole c;
    ASSERT_TRUE(emit_perf_recording(c.console, "c1", std::nullopt, std::nullopt));
    EXPECT_EQ(c.err(), "[performance recorder - client c1] done, no data returned\n");
  }
}

TEST(PerfReport, ToAFileCountsTheLineEnd) {
  platform::testing::TempDir dir;
  const auto path = dir.path() / "perf.json";
  testing::CapturedConsole c;
  ASSERT_TRUE(emit_perf_recording(c.console, "c1", std::string("[]"), path));
  EXPECT_EQ(c.out(), "");
  // The count is three because "[]" is two bytes and the added newline is the third, matching the
  // contents read back below.
  EXPECT_EQ(c.err(), "[performance recorder - client c1] wrote 3 bytes to " + path.string() + "\n");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]\n");
  // The directory "missing" was not created, so the write fails and comes back as an error value.
  auto failed = emit_perf_recording(c.console, "c1", std::string("[]"), dir.path() / "missing" / "perf.json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("writing ")) << failed.error().to_string();
}

}  // namespace
}  // namespace wendro::client
