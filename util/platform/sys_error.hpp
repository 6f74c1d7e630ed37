#pragma once
// Errors from failed system calls: the operation's text followed by the errno text.

#include <cerrno>
#include <string>

#include "util/error.hpp"

namespace wendro::platform {

// The C library's text for an errno value ("Permission denied").
std::string errno_text(int err);

// failf-like, with ": <errno text>" appended: fail_errno(errno, "opening {}", path).
template <class... Args>
std::unexpected<Error> fail_errno(int err, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(errno_text(err)).context(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace wendro::platform
