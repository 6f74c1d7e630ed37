// A GitLab job trace, served for a terminal, made readable for the agent that fixes CI.

#include <gtest/gtest.h>

#include "daemon/forge/factory/ci_reports.hpp"

namespace wendro::forge {
namespace {

TEST(GitlabTrace, ATraceIsMadeReadable) {
  struct Case {
    std::string raw;
    bool cut;
    std::string want;
  };
  const std::string long_first(600, 'x');
  const Case cases[] = {
      {"10%\r50%\r100%\n", false, "100%\n"},
      {"section_start:1700000000:build\r\x1b[0KBuilding\n", false, "Building\n"},
      {"a\nsection_end:1700000000:build\r\nb", false, "a\nb"},
      {"\r\n", false, "\n"},
      {"one\r\ntwo\r\n", false, "one\ntwo\n"},
      {"\x1b[31mred\x1b[0m\n", false, "red\n"},
      {"", false, ""},
      {"partial line\nwhole\n", true, "whole\n"},
      {"partial line\nwhole\n", false, "partial line\nwhole\n"},
      {long_first + "\nwhole\n", true, long_first + "\nwhole\n"},  // the break is past the first 512 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(clean_job_trace(c.raw, c.cut), c.want) << c.raw;
}

}  // namespace
}  // namespace wendro::forge
