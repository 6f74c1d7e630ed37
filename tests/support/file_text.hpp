#pragma once
// Waiting for a text to appear in a file another process writes (a daemon's log): woken by the
// kernel's notice of each write to the file, not by polling it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace wendro::test_support {

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Success once `holds` is true of the file's content; otherwise a failure naming the file, what
// was waited for, the time waited and the file's last lines. The file need not exist yet.
::testing::AssertionResult file_satisfies_within(const std::filesystem::path& file,
                                                 const std::function<bool(const std::string&)>& holds,
                                                 std::chrono::milliseconds budget, std::string_view what);

// The same for a text the file must hold.
::testing::AssertionResult file_holds_within(const std::filesystem::path& file, std::string_view text,
                                             std::chrono::milliseconds budget);

// The last `count` lines of a text, for a failure message.
std::string last_lines(std::string_view text, std::size_t count = 20);

}  // namespace wendro::test_support
