#include "tests/support/test_paths.hpp"

namespace wendro::test_support {

const char* test_source_dir() { return WENDRO_CONFIGURED_TEST_SOURCE_DIR; }
const char* test_binary_dir() { return WENDRO_CONFIGURED_TEST_BINARY_DIR; }

}  // namespace wendro::test_support
