#pragma once
// A temporary account home for the agent configuration tests, with a folder beside it that
// lies outside the home.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "protocol/agent_config/coding_tools.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::agent_config_files::testing {

namespace fs = std::filesystem;

struct SetupHome {
  platform::testing::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path outside = tmp / "outside";
  AgentSetupTarget target;

  SetupHome() {
    fs::create_directories(home);
    fs::create_directories(outside);
    target.home = home;
  }

  static void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file's inode: an unchanged file keeps it, an atomic rewrite replaces it.
  static ino_t inode(const fs::path& path) {
    struct stat meta {};
    return ::stat(path.c_str(), &meta) == 0 ? meta.st_ino : 0;
  }
};

}  // namespace wendro::daemon::agent_config_files::testing
