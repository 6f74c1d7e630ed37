// Libraries loaded at first use: a missing library or function is an error that names it,
// and the functions found are callable; a required one that is missing ends the process.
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
  // bind writes the address into the pointer it is given, whose type is taken from strlen's own
  // declaration so that the call below is type-checked.
  lib->bind(length, "strlen");
  ASSERT_TRUE(lib->bound());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("wendro"), 6u);

  // A failed bind does not stop the chain. The library remembers the first missing name until
  // bound is asked, so wendro_nor_this does not appear in the error, and the pointer stays null.
  lib->bind(missing, "wendro_no_such_function").bind(also_missing, "wendro_nor_this");
  auto bound = lib->bound();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().to_string(), "libc.so.6 has no function wendro_no_such_function");
  EXPECT_EQ(missing, nullptr);
}

struct LengthTable {
  decltype(&::strlen) length = nullptr;
};

TEST(SharedLibrary, ARequiredLibraryThatIsMissingEndsTheProcessNamingIt) {
  // The callback only binds and never asks bound; a missing function is noticed by
  // load_required_function_table.
  auto bind_length = [](SharedLibrary& library, LengthTable& table) { library.bind(table.length, "strlen"); };
  EXPECT_EQ(load_required_function_table<LengthTable>("libc.so.6", bind_length).length("wendro"), 6u);
  // EXPECT_EXIT runs the call in a child process, so the test itself survives, and matches the
  // child's exit code and its stderr.
  EXPECT_EXIT((void)load_required_function_table<LengthTable>("libwendro-no-such-library.so.1", bind_length),
              testing::ExitedWithCode(127), "error while loading shared libraries: cannot load libwendro-no-such-library.so.1");
  // Here the library loads and only the function is missing; the process must end with the same
  // code 127.
  auto bind_missing = [](SharedLibrary& library, LengthTable& table) { library.bind(table.length, "wendro_no_such"); };
  EXPECT_EXIT((void)load_required_function_table<LengthTable>("libc.so.6", bind_missing), testing::ExitedWithCode(127),
              "libc.so.6 has no function wendro_no_such");
}

}  // namespace
}  // namespace wendro::platform
