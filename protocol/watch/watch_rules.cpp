#include "protocol/watch/watch_rules.hpp"

#include "util/text/unicode.hpp"

namespace wendro {

namespace {

constexpr std::string_view kWatchPrefix = "/api/watch/v1/";
constexpr std::size_t kMaxWatchPath = 256;

bool is_plain_path_byte(char c) {
  return c >= 33 && c <= 126 && c != '#' && c != '%' && c != '?' && c != '\\';
}

}  // namespace

bool is_valid_watch_path(std::string_view path) {
  if (path.size() < kWatchPrefix.size() || path.size() > kMaxWatchPath || !path.starts_with(kWatchPrefix))
    return false;
  for (char c : path)
    if (!is_plain_path_byte(c)) return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::string shorten_text(std::string_view text, std::size_t max_chars) {
  // Offsets of the character boundaries up to one past the limit; an invalid byte counts as one.
  const std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
  std::size_t chars = 0, keep_end = 0, pos = 0;
  while (pos < text.size()) {
    if (chars == keep) keep_end = pos;
    text::next_code_point(text, pos);
    if (++chars > max_chars) return std::string(text.substr(0, keep_end)) + "...";
  }
  return std::string(text);
}

}  // namespace wendro
