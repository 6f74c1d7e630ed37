/*
 * Checks a request's headers in two separate ways: the parsed fields, where the first fault found
 * gives the status and reason, and the raw bytes, searched for folded lines.
 */
#include "daemon/server/http/conformance.hpp"

#include "util/text/ascii.hpp"

namespace wendro::daemon::server {

std::optional<HeaderFault> header_fault(const Fields& fields, unsigned version) {
  const auto hosts = fields.count("Host");
  if (hosts > 1) return HeaderFault{status::bad_request, "more than one Host field"};
  if (hosts == 0 && version == 11) return HeaderFault{status::bad_request, "no Host field"};
  for (auto value : fields.all("Transfer-Encoding")) {
    // Takes one comma-separated item at a time and skips blank ones: "chunked, , gzip" passes the
    // first two and gets 501 for "gzip".
    while (!value.empty()) {
      auto comma = value.find(',');
      auto coding = text::trim_space(value.substr(0, comma));
      if (!coding.empty() && !text::iequals_ascii(coding, "chunked"))
        return HeaderFault{status::not_implemented, "unsupported transfer coding " + std::string(coding)};
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

bool has_obs_fold(std::string_view header_bytes) {
  // In "A: b\r\n c" the break is at 4 and the space at 6, so the line is folded.
  for (auto at = header_bytes.find("\r\n"); at != std::string_view::npos; at = header_bytes.find("\r\n", at + 2)) {
    // Nothing follows the last line break, so there is no byte to test.
    if (at + 2 >= header_bytes.size()) break;
    const char next = header_bytes[at + 2];
    if (next == ' ' || next == '\t') return true;
  }
  return false;
}

}  // namespace wendro::daemon::server
