#pragma once
// The terminal fixture program and a reader that waits for text in a terminal's output.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace wendro::testing {

inline std::string term_fixture_path() { return WENDRO_TEST_BINARY_DIR "/fixtures/term_fixture"; }

// Reads `fd` into `seen` until it holds `needle` (true), the output ends or `timeout` passes.
inline bool read_until(int fd, std::string& seen, std::string_view needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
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
