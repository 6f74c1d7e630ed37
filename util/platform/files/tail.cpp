/*
 * Reads a file backwards in windows until enough line feeds are counted or the byte limit is
 * reached, then puts the windows back in file order, decodes them as one text and splits it. One
 * line more than wanted is read where possible, so that a cut first line can be dropped.
 */
#include "util/platform/files/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/unicode.hpp"

namespace wendro::platform {

namespace {
constexpr std::uint64_t kWindow = 65536;
}

Result<std::vector<std::string>> tail_lines(const std::filesystem::path& path, std::size_t count, std::uint64_t budget) {
  std::vector<std::string> lines;
  if (count == 0) return lines;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail_errno(errno, "opening {}", path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno(errno, "reading the length of {}", path.string());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t lowest = length > budget ? length - budget : 0;

  std::vector<std::string> windows;  // newest first
  std::size_t line_feeds = 0;
  std::uint64_t end = length;
  while (line_feeds < count && end > lowest) {
    // The test before subtracting keeps the unsigned value from wrapping. With length 100000 and
    // budget 80000 the windows are 34464 to 100000, then 20000 to 34464.
    const std::uint64_t begin = std::max(lowest, end > kWindow ? end - kWindow : 0);
    std::string bytes(end - begin, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(begin + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno(errno, "reading {}", path.string());
      if (n == 0) return failf("reading {}: the file became shorter", path.string());
      done += static_cast<std::size_t>(n);
    }
    line_feeds += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    if (end == length && !bytes.empty() && bytes.back() == '\n') --line_feeds;  // no empty last line
    windows.push_back(std::move(bytes));
    end = begin;
  }

  std::string joined;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) joined += *it;
  // Decoded only after joining, since a window edge may split a multi-byte character.
  const std::string text = text::lossy_utf8(joined);
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    std::size_t stop = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(from, stop - from);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // Here `end` is where reading stopped. For a count of 2, "a\nb\nc\n" counts two line feeds, and
  // dropping "a" still leaves both wanted lines.
  if (end > 0 && !lines.empty()) lines.erase(lines.begin());  // may have been cut
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace wendro::platform
