#pragma once
// The header rules a request must meet before any route sees it, beyond what the parser
// checks: one Host on HTTP/1.1 (at most one on HTTP/1.0), no transfer coding but chunked, and
// no obsolete line folding (a value continued on the next line).

#include <optional>
#include <string>
#include <string_view>

#include "daemon/server/http/message.hpp"

namespace wendro::daemon::server {

struct HeaderFault {
  unsigned status = 0;  // 400, or 501 for a transfer coding the server does not implement
  std::string reason;   // for the log
};

// The fault of a request header with these fields in HTTP `version` (10 or 11); none: it may
// be served.
std::optional<HeaderFault> header_fault(const Fields& fields, unsigned version);

// Whether a request's header section, as it came off the wire (the request line to the empty
// line), continues a field value on the next line.
bool has_obs_fold(std::string_view header_bytes);

}  // namespace wendro::daemon::server
