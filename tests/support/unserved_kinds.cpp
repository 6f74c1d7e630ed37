#include "tests/support/unserved_kinds.hpp"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace wendro::test_support {

bool listed_as_unserved(std::string_view kind) {
  static const std::set<std::string, std::less<>> listed = [] {
    std::set<std::string, std::less<>> kinds;
    // Written at build time from the daemon's handler table (tests/fixtures/unserved_kinds).
    std::ifstream in(std::string(WENDRO_TEST_BINARY_DIR) + "/unserved_kinds.txt");
    if (!in) throw std::runtime_error("the build's unserved_kinds.txt is missing: build the unserved_kinds_list target");
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.front() != '#') kinds.insert(line);
    return kinds;
  }();
  return listed.contains(kind);
}

}  // namespace wendro::test_support
