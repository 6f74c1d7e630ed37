#pragma once
// Where the tests' sources and the built programs lie, fixed when the build is configured.
// Every test file sees these macros (the build includes this header first); the paths
// themselves are compiled into one file of the support library, never onto a test's command
// line: a checkout's absolute path there would make the test objects of every other checkout
// (a fresh clone, another worktree) miss the shared compiler cache.

namespace wendro::test_support {

const char* test_source_dir();  // the tests/ folder of the sources
const char* test_binary_dir();  // the tests/ folder of the build

}  // namespace wendro::test_support

#define WENDRO_TEST_SOURCE_DIR (::wendro::test_support::test_source_dir())
#define WENDRO_TEST_BINARY_DIR (::wendro::test_support::test_binary_dir())
