// A program started as another account enters its working folder with that account's rights.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::platform {
namespace {

namespace fs = std::filesystem;

TEST(RunAs, AFolderTheAccountCannotEnterIsRefusedBeforeTheProgramStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto nobody = lookup_account("nobody");
  ASSERT_TRUE(nobody);
  testing::TempDir dir;  // 0700, root's own
  ProcessOptions o{.program = "/bin/true", .working_dir = dir.path()};
  ASSERT_TRUE(run_as(o, *nobody));
  auto child = spawn(o);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().to_string(), "starting /bin/true: changing to the working folder: Permission denied");
  ProcessOptions as_root{.program = "/bin/true", .working_dir = dir.path()};
  auto own = spawn(as_root);
  ASSERT_TRUE(own) << own.error().to_string();
  EXPECT_TRUE(own->wait()->success());
}

}  // namespace
}  // namespace wendro::platform
