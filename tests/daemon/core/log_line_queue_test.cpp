#include "daemon/core/log_line_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace wendro::daemon {
namespace {

TEST(LogLineQueue, FullQueueDropsTheNewLineAndStopWritesTheRest) {
  std::promise<void> writing, release;
  auto released = release.get_future().share();
  std::vector<std::string> written;
  bool first = true;
  LogLineQueue queue(3, [&](std::string_view line) {
    if (std::exchange(first, false)) {
      writing.set_value();
      released.wait();  // a slow disk
    }
    written.emplace_back(line);
  });

  ASSERT_TRUE(queue.push("a"));
  writing.get_future().wait();  // the writer holds "a"; the queue is empty again
  for (const char* line : {"b", "c", "d"}) EXPECT_TRUE(queue.push(line));
  EXPECT_FALSE(queue.push("e")) << "the caller never waits for the disk";
  EXPECT_EQ(queue.dropped(), 1u);

  release.set_value();
  queue.stop();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(queue.push("f")) << "nothing is queued after stop";
  EXPECT_EQ(queue.dropped(), 2u);
}

}  // namespace
}  // namespace wendro::daemon
