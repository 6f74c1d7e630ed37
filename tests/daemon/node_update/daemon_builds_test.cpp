// Which staging folders hold a daemon build to offer: the daemon's own name decides first, side
// files and the run-as helper never count, of other files the one sorting last does, and an
// empty file or a missing folder offers nothing.

#include "daemon/node_update/daemon_builds.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::node_update {
namespace {

namespace fs = std::filesystem;

TEST(DaemonBuilds, WhatAFolderOffers) {
  struct Case {
    const char* name;
    std::map<std::string, std::size_t> files;  // name and size
    bool holds;
  };
  const Case cases[] = {
      {"the daemon under its name", {{"wendrod", 5}}, true},
      {"its Windows name beside other files", {{"wendrod.exe", 5}, {"notes.txt", 3}}, true},
      {"an empty daemon however good the rest", {{"wendrod.exe", 0}, {"wendrod-1.2.3", 9}}, false},
      {"the former name", {{"zaphd", 4}}, true},
      {"only the helper and side files", {{"wendro-runas.exe", 7}, {"x.builddate", 3}, {"x.release.json", 2}}, false},
      {"the helper in capitals", {{"WENDRO-RUNAS.EXE", 7}}, false},
      {"a partial download", {{"wendrod-1.2.3.PARTIAL", 9}}, false},
      {"another file that could be one", {{"wendrod-1.2.3-linux-x64", 9}, {"wendrod-1.2.3-linux-x64.builddate", 3}}, true},
      {"the file sorting last is empty", {{"a-build", 9}, {"b-build", 0}}, false},
      {"the file sorting last is not", {{"a-build", 0}, {"b-build", 9}}, true},
      {"an empty folder", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir base;
    fs::create_directories(base / "linux-x64");
    for (const auto& [name, size] : c.files) std::ofstream(base / "linux-x64" / name) << std::string(size, 'b');
    EXPECT_EQ(folder_holds_daemon_build(base.path(), std::nullopt, "linux-x64"), c.holds);
  }
}

TEST(DaemonBuilds, LinksFoldersAndTheAcceptedName) {
  platform::testing::TempDir base;
  // A folder or a link that leads nowhere under the daemon's name is not the daemon.
  fs::create_directories(base / "p1" / "wendrod");
  fs::create_symlink(base / "nowhere", base / "p1" / "wendrod.exe");
  EXPECT_FALSE(folder_holds_daemon_build(base.path(), std::nullopt, "p1"));
  // A link to a real build counts.
  std::ofstream(base / "build") << "daemon";
  fs::create_directories(base / "p2");
  fs::create_symlink(base / "build", base / "p2" / "wendrod");
  EXPECT_TRUE(folder_holds_daemon_build(base.path(), std::nullopt, "p2"));
  // A folder that does not exist offers nothing, unless it is the accepted one.
  EXPECT_FALSE(folder_holds_daemon_build(base.path(), std::nullopt, "missing"));
  EXPECT_TRUE(folder_holds_daemon_build(base.path(), std::string("missing"), "missing"));
  EXPECT_FALSE(folder_holds_daemon_build(base.path(), std::string("other"), "missing"));
}

}  // namespace
}  // namespace wendro::daemon::node_update
