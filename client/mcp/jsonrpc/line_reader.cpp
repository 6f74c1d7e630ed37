/*
 * Splits a file descriptor's bytes into lines, handing out those already buffered before it reads
 * again.
 */
#include "client/mcp/jsonrpc/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendro::client::mcp {

Result<std::optional<std::string>> LineReader::next() {
  for (;;) {
    if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The next search starts at the new bytes, so a long line is not searched again from its start
    // after each read.
    scanned_ = pending_.size();
    if (at_end_) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      return line;
    }
    char buffer[kBufferSize];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("reading standard input: {}", std::strerror(errno));
    }
    // The loop goes round once more, so an unfinished last line is handed out before the end is
    // reported.
    if (n == 0) at_end_ = true;
    else pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace wendro::client::mcp
