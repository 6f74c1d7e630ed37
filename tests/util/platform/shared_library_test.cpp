// Libraries loaded at first use: a missing library or function is an error that names it,
// and the functions found are callable.
#include "util/platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace wendro::platform {
namespace {

TEST(SharedLibrary, MissingLibraryIsNamed) {
  auto lib = SharedLibrary::open("libwendro-no-such-library.so.1");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().to_string().find("cannot load libwendro-no-such-library.so.1"), std::string::npos)
      << lib.error().to_string();
}

TEST(SharedLibrary, BindsFunctionsAndNamesTheFirstMissingOne) {
  auto lib = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(lib) << lib.error().to_string();
  decltype(&::strlen) length = nullptr;
  decltype(&::strlen) missing = nullptr;
  decltype(&::strlen) also_missing = nullptr;
  lib->bind(length, "strlen");
  ASSERT_TRUE(lib->bound());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("wendro"), 6u);

  lib->bind(missing, "wendro_no_such_function").bind(also_missing, "wendro_nor_this");
  auto bound = lib->bound();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().to_string(), "libc.so.6 has no function wendro_no_such_function");
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace wendro::platform
