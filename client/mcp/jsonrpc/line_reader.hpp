#pragma once
// Lines of a file descriptor, read through a fixed 8 KiB buffer: a line ends at "\n" (a "\r"
// before it is dropped too) and may be of any length; the last line needs no "\n".

#include <optional>
#include <string>

#include "util/error.hpp"

namespace wendro::client::mcp {

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, none at the end of input, or the read error.
  Result<std::optional<std::string>> next();

 private:
  int fd_;
  std::string pending_;         // bytes read past the last line handed out
  std::size_t scanned_ = 0;     // bytes of pending_ known to hold no "\n"
  bool at_end_ = false;
};

}  // namespace wendro::client::mcp
