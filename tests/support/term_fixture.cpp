#include "tests/support/term_fixture.hpp"

#include <poll.h>
#include <unistd.h>

namespace wendro::testing {

std::string term_fixture_path() { return std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/term_fixture"; }

bool read_until(int fd, std::string& seen, std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (seen.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return seen.find(needle) != std::string::npos;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace wendro::testing
