#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "util/self_replace/replace_binary.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::self_replace {
namespace {
namespace fs = std::filesystem;

class ReplaceBinary : public ::testing::Test {
 protected:
  void write(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ReplaceBinary, DirectMoveReplacesOrCreates) {
  write(dir_ / "app.new", "new");
  ASSERT_TRUE(replace_executable_in_use(dir_ / "app.new", dir_ / "app"));  // target missing: created
  EXPECT_EQ(read(dir_ / "app"), "new");
  write(dir_ / "app.new", "newer");
  ASSERT_TRUE(replace_executable_in_use(dir_ / "app.new", dir_ / "app"));
  EXPECT_EQ(read(dir_ / "app"), "newer");
  EXPECT_EQ(names(), (std::vector<std::string>{"app"}));  // no aside file
}

TEST_F(ReplaceBinary, MissingTargetAndFailedMoveNamesBothPaths) {
  auto r = replace_executable_in_use(dir_ / "absent.new", dir_ / "app");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "move " + (dir_ / "absent.new").string() + " to " + (dir_ / "app").string());
  EXPECT_TRUE(names().empty());
}

TEST_F(ReplaceBinary, TargetThatCannotBeReplacedDirectlyIsMovedAside) {
  // A rename of a file over a folder fails, like a rename over a running program elsewhere.
  fs::create_directory(dir_ / "app");
  write(dir_ / "app" / "inside", "old");
  // An aside name the sweep cannot remove (a non-empty folder) stays taken.
  fs::create_directory(dir_ / "app.1000.old");
  write(dir_ / "app.1000.old" / "busy", "x");
  write(dir_ / "app.new", "new");
  ASSERT_TRUE(replace_executable_in_use(dir_ / "app.new", dir_ / "app", 1000));
  EXPECT_EQ(read(dir_ / "app"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"app", "app.1000.old", "app.1001.old"}));
  EXPECT_EQ(read(dir_ / "app.1001.old" / "inside"), "old");
}

TEST_F(ReplaceBinary, FailedSecondMoveRestoresThePreviousBinary) {
  fs::create_directory(dir_ / "app");
  auto r = replace_executable_in_use(dir_ / "missing.new", dir_ / "app", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "move " + (dir_ / "missing.new").string() + " to " + (dir_ / "app").string() +
                                           "; the previous binary was restored");
  EXPECT_TRUE(fs::is_directory(dir_ / "app"));
  EXPECT_EQ(names(), (std::vector<std::string>{"app"}));
}

TEST_F(ReplaceBinary, SweepRemovesOnlyMovedAsideNames) {
  for (auto n : {"app.exe", "app.exe.old", "app.exe.1700000000123.old", "app.exe.1x.old", "app.exe..old", "app.exe2.old"})
    write(dir_ / n, "x");
  sweep_moved_aside_binaries(dir_ / "app.exe");
  EXPECT_EQ(names(), (std::vector<std::string>{"app.exe", "app.exe..old", "app.exe.1x.old", "app.exe2.old"}));
}

}  // namespace
}  // namespace wendro::self_replace
