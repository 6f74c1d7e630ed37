#include "util/platform/files/temp_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "temp_dir.hpp"
#include "util/log/capture.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;

TEST(TempSweep, OnlyOurTemporaryNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {".config.toml.tmp.tmp-0123456789abcdef", true},
      {".history.key.tmp-00000000000000ff", true},
      {".install_id.tmp.tmp-fedcba9876543210", true},
      {"identity.key.4242-0123456789abcdef.tmp", true},
      {"identity.key", false},
      {"config.toml", false},
      {".config.toml.tmp-0123456789ABCDEF", false},  // upper-case hex is not ours
      {".config.toml.tmp-0123456789abcde", false},   // 15 digits
      {".tmp-0123456789abcdef", false},              // no name before it
      {"identity.key.x42-0123456789abcdef.tmp", false},
      {"identity.key.-0123456789abcdef.tmp", false},
      {"notes.tmp", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(is_private_temp_name(name), ours) << name;
}

// What a kill during a write leaves is removed at the next start; everything else stays.
TEST(TempSweep, RemovesStaleTemporaryFilesOnly) {
  testing::TempDir tmp;
  for (auto n : {".config.toml.tmp.tmp-0123456789abcdef", "identity.key.7-0123456789abcdef.tmp", "config.toml"})
    std::ofstream(tmp / n) << "token = \"secret\"";
  fs::create_directory(tmp / ".history.key.tmp-0123456789abcdef");  // a folder is not ours
  log::Capture capture;
  auto removed = sweep_private_temp_files(tmp.path());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{tmp / ".config.toml.tmp.tmp-0123456789abcdef",
                                            tmp / "identity.key.7-0123456789abcdef.tmp"}));
  EXPECT_TRUE(fs::exists(tmp / "config.toml"));
  EXPECT_TRUE(fs::exists(tmp / ".history.key.tmp-0123456789abcdef"));
  EXPECT_EQ(capture.lines().size(), 2u);
  EXPECT_TRUE(sweep_private_temp_files(tmp / "missing").empty());
}

}  // namespace
}  // namespace wendro::platform
