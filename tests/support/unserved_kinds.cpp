#include "tests/support/unserved_kinds.hpp"

#include <fstream>
#include <set>
#include <string>

namespace wendro::test_support {

bool listed_as_unserved(std::string_view kind) {
  static const std::set<std::string, std::less<>> listed = [] {
    std::set<std::string, std::less<>> kinds;
    std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/daemon/startup/unserved_kinds.txt");
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.front() != '#') kinds.insert(line);
    return kinds;
  }();
  return listed.contains(kind);
}

}  // namespace wendro::test_support
