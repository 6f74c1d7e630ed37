// Libraries opened by path: a function found, the failure texts, and nothing left mapped once
// the last owner is gone or a load failed.

#include "util/platform/dynamic_library.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::platform {
namespace {

std::filesystem::path probe_path() {
  return std::filesystem::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "libdynamic_library_probe.so";
}

bool mapped(const std::filesystem::path& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  return s.str().find(path.filename().string()) != std::string::npos;
}

TEST(DynamicLibrary, FindsAFunctionAndUnmapsWithItsLastOwner) {
  ASSERT_TRUE(std::filesystem::exists(probe_path())) << probe_path();
  ASSERT_FALSE(mapped(probe_path()));
  {
    auto lib = DynamicLibrary::open(probe_path());
    ASSERT_TRUE(lib) << lib.error().to_string();
    auto fn = lib->symbol("wendro_probe_answer");
    ASSERT_TRUE(fn);
    EXPECT_EQ(reinterpret_cast<int (*)()>(*fn)(), 42);
    EXPECT_TRUE(mapped(probe_path()));
    auto missing = lib->symbol("SherpaOnnxOfflineTtsGenerateWithConfig");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string().rfind("missing symbol SherpaOnnxOfflineTtsGenerateWithConfig: ", 0), 0u)
        << missing.error().to_string();
    DynamicLibrary moved = std::move(*lib);
    EXPECT_TRUE(moved.symbol("wendro_probe_answer"));
    EXPECT_FALSE(lib->symbol("wendro_probe_answer"));  // the moved-from handle owns nothing
  }
  EXPECT_FALSE(mapped(probe_path()));
}

TEST(DynamicLibrary, FilesThatDoNotLoadLeaveNothingMapped) {
  testing::TempDir temp;
  std::ofstream(temp / "libgarbage.so") << "not an ELF file at all";
  for (const auto& path : {temp / "libgarbage.so", temp / "libabsent.so"}) {
    auto lib = DynamicLibrary::open(path);
    ASSERT_FALSE(lib) << path;
    EXPECT_EQ(lib.error().to_string().rfind("failed to load " + path.string() + ": ", 0), 0u) << lib.error().to_string();
    EXPECT_FALSE(mapped(path));
  }
}

}  // namespace
}  // namespace wendro::platform
