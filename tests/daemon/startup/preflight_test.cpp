#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/startup/phases/preflight.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;

// A kill during a write leaves temporary files, tokens and keys in them; the next start removes
// those of our naming from the data folder, the configuration folder and its history.
TEST(StartupSweep, RemovesTemporaryFilesAKillLeftBehind) {
  platform::testing::TempDir tmp;
  const fs::path data = tmp / "data", config = tmp / "conf/config.toml";
  const fs::path history = history::config_history_dir(config);
  fs::create_directories(data);
  fs::create_directories(history);
  const fs::path stale[] = {data / "identity.key.4242-0123456789abcdef.tmp", data / ".history.key.tmp-0123456789abcdef",
                            data / ".install_id.tmp.tmp-0123456789abcdef",
                            config.parent_path() / ".config.toml.tmp.tmp-0123456789abcdef",
                            history / ".1000-0.toml.tmp-0123456789abcdef"};
  const fs::path kept[] = {data / "identity.key", config, history / "1000-0.toml"};
  for (const auto& p : stale) std::ofstream(p) << "token = \"secret\"";
  for (const auto& p : kept) std::ofstream(p) << "x";
  std::vector<std::string> args{"--config", config.string()};
  sweep_stale_temporary_files(args, data);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace wendro::daemon
