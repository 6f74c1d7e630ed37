#include "util/text/url_credentials.hpp"

#include "util/text/ascii.hpp"

namespace wendro::text {

std::string strip_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    std::size_t authority = scheme + 3;
    std::size_t end = authority;
    // A password may hold a raw '?' or '#': only a '/', white space or a quote ends the part
    // looked at, so no piece of a secret is left after them.
    while (end < text.size() && text[end] != '/' && !is_ascii_space(text[end]) && text[end] != '\'' && text[end] != '"')
      ++end;
    auto at = text.substr(authority, end - authority).rfind('@');
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos) {
      out += "***";
      out.append(text.substr(authority + at, end - authority - at));
    } else {
      out.append(text.substr(authority, end - authority));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace wendro::text
