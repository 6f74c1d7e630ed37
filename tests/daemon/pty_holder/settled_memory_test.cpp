// What a holder gives back once its start settled: the main stack below the caller goes, the
// caller's own frame and everything above it stay, and the code pages are dropped a moment
// later by a thread of their own while this thread runs on.
#include "daemon/pty_holder/holder/settled_memory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>

namespace wendro::daemon::pty_holder {
namespace {

// Resident KiB of the mappings whose line passes `pick` (the range's line of /proc/self/smaps).
template <class Pick>
long resident_kib(Pick pick) {
  std::ifstream smaps("/proc/self/smaps");
  long total = 0;
  bool picked = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    if (first.find('-') != std::string::npos && second.size() == 4)
      picked = pick(line, second);
    else if (picked && first == "Rss:")
      total += std::stol(second);
  }
  return total;
}
long resident_stack_kib() {
  return resident_kib([](const std::string& line, const std::string&) { return line.ends_with("[stack]"); });
}
long resident_code_kib() {
  return resident_kib([](const std::string&, const std::string& perms) { return perms == "r-xp"; });
}

// Makes about 64 KiB of stack below the caller resident, as a deep start does.
[[gnu::noinline]] int run_deep(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  page[sizeof page - 1] = static_cast<char>(depth);
  return depth == 0 ? page[0] : run_deep(depth - 1) + page[sizeof page - 1];
}

TEST(SettledMemory, TheStackBelowTheCallerAndTheCodeGoWhileTheCallerRunsOn) {
  std::array<int, 2048> mine{};  // the caller's frame: 8 KiB that must survive
  std::iota(mine.begin(), mine.end(), 1);
  ASSERT_EQ(run_deep(16), 0 + 16 * 17 / 2);
  const long stack_before = resident_stack_kib();
  const long code_before = resident_code_kib();

  release_settled_memory();
  const long stack_after = resident_stack_kib();

  EXPECT_LE(stack_after + 32, stack_before) << "the deep part of the stack stayed resident";
  for (std::size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(mine[i], static_cast<int>(i) + 1) << "at " << i;
  // The code goes once this thread may be back in its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(resident_code_kib(), code_before) << "the code stayed resident";
  // The stack is usable as deep as before (it comes back zeroed).
  EXPECT_EQ(run_deep(16), 0 + 16 * 17 / 2);
  // A second release while the first is done starts another.
  release_settled_memory();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(mine.back(), 2048);
}

}  // namespace
}  // namespace wendro::daemon::pty_holder
