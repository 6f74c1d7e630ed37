/*
 * Re-reads a whole file until a predicate accepts its content or the budget runs out.
 * file_holds_within wraps a text search as such a predicate for file_satisfies_within, which
 * sleeps on an inotify descriptor between reads, or for short fixed spells when it has none. On
 * timeout, last_lines trims the last content read for the failure message.
 */
#include "tests/support/file_text.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace wendro::test_support {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Steps back one newline per line, first skipping a final one so that it does not count as an
// empty line. For "a\nb\nc\n" and a count of 2, `at` goes 5, 3, 1 and "b\nc\n" is returned.
std::string last_lines(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (std::size_t n = 0; n < count && at > 0; ++n) {
    auto nl = text.rfind('\n', at - 1);
    at = nl == std::string_view::npos ? 0 : nl;
  }
  return std::string(text.substr(at == 0 ? 0 : at + 1));
}

::testing::AssertionResult file_holds_within(const std::filesystem::path& file, std::string_view text,
                                             std::chrono::milliseconds budget) {
  return file_satisfies_within(
      file, [text](const std::string& content) { return content.find(text) != std::string::npos; }, budget,
      "\"" + std::string(text) + "\"");
}

::testing::AssertionResult file_satisfies_within(const std::filesystem::path& file,
                                                 const std::function<bool(const std::string&)>& holds,
                                                 std::chrono::milliseconds budget, std::string_view what) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + budget;
  // The folder is watched rather than the file: the file may not exist yet, or be made anew.
  const int notes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Set before the first read, so that a write landing between a read and the poll leaves a queued
  // notice.
  if (notes >= 0) ::inotify_add_watch(notes, file.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  std::string content;
  for (;;) {
    content = read_file(file);
    if (holds(content)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Tested after the read, so even a zero budget gets one look at the file.
    if (left <= 0ms) {
      if (notes >= 0) ::close(notes);
      return ::testing::AssertionFailure() << "waited " << budget.count() << " ms for " << what << " in "
                                           << file.string() << "; its last lines:\n"
                                           << last_lines(content);
    }
    if (notes < 0) {  // no notices to be had: look again shortly
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
      continue;
    }
    // The notice wakes the wait; the cap only guards against one that never comes.
    pollfd p{notes, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min(left, std::chrono::milliseconds(1000)).count())) > 0) {
      char drain[4096];
      // The descriptor is non-blocking, so this ends when the queue is empty; notices left in it
      // would make the next poll return at once.
      while (::read(notes, drain, sizeof drain) > 0) {
      }
    }
  }
  if (notes >= 0) ::close(notes);
  return ::testing::AssertionSuccess();
}

}  // namespace wendro::test_support
