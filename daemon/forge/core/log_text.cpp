#include "daemon/forge/core/log_text.hpp"

#include "util/timestamp.hpp"

namespace wendro::forge {

std::string strip_log_timestamps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    auto space = line.find(' ');
    if (space != std::string_view::npos && space >= 20 && Timestamp::parse_rfc3339(line.substr(0, space)))
      line.remove_prefix(space + 1);
    out.append(line);
  }
  return out;
}

LogTail tail_log_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return {std::string(text), false};
  std::size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  std::string_view rest = text.substr(start);
  auto nl = rest.find('\n');
  if (nl != std::string_view::npos && nl < 512) rest.remove_prefix(nl + 1);
  return {std::string(rest), true};
}

}  // namespace wendro::forge
