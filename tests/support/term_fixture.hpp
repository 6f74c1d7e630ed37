#pragma once
// The terminal fixture program and a reader that waits for text in a terminal's output.

#include <chrono>
#include <string>
#include <string_view>

namespace wendro::testing {

std::string term_fixture_path();

// Reads `fd` into `seen` until it holds `needle` (true), the output ends or `timeout` passes.
bool read_until(int fd, std::string& seen, std::string_view needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace wendro::testing
