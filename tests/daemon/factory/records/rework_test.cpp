// The rework log scan: which later commits of the target count against a merged run.

#include <gtest/gtest.h>

#include "daemon/factory/projects/rework.hpp"

namespace wendro::factory {
namespace {

// Builds small commit logs and checks what log_shows_rework answers for them. Each commit is a
// header of id, tab and seconds, followed by the paths it touched, so a path counts by the time of
// the header above it.
TEST(Rework, ACommitInsideTheWindowThatTouchesAMergedFileCounts) {
  const Timestamp merged(1'000'000, 0);
  // An id of 40 digits and one of 64 both start a commit, in capitals too.
  const std::string id40(40, 'a'), id64(64, 'B');
  const auto header = [](const std::string& id, std::int64_t at) { return id + "\t" + std::to_string(at) + "\n"; };
  // The bound is inclusive: a commit at exactly this second counts, one at last_second + 1 does
  // not.
  const std::int64_t last_second = 1'000'000 + kReworkWindowSeconds;
  const std::vector<std::string> files = {"src/a.c", "README.md"};
  const struct {
    std::string name, log;
    bool reworked;
  } cases[] = {
      {"on the window's last second", header(id40, last_second) + "src/a.c\n", true},
      {"a second after it", header(id40, last_second + 1) + "src/a.c\n", false},
      {"other files, then a merged one", header(id40, 1'000'100) + "other.c\n\n" + header(id40, 1'000'200) + "README.md\r\n", true},
      {"a 64-digit commit id", header(id64, 1'000'100) + "src/a.c\n", true},
      {"a time that is no number", id40 + "\tsoon\nsrc/a.c\n" + header(id40, last_second + 5) + "src/a.c\n", false},
      {"paths before any header", "src/a.c\n" + header(id40, last_second + 5) + "x\n", false},
      {"a path that differs in case", header(id40, 1'000'100) + "SRC/A.C\n", false},
      {"an empty log", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(log_shows_rework(c.log, files, merged), c.reworked) << c.name;
  // With no merged files nothing can match, even for a commit inside the window.
  EXPECT_FALSE(log_shows_rework(header(id40, 1'000'100) + "src/a.c\n", {}, merged));
}

}  // namespace
}  // namespace wendro::factory
