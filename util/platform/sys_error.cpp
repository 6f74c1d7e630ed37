#include "util/platform/sys_error.hpp"

#include <string.h>

namespace wendro::platform {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return text;
}

}  // namespace wendro::platform
