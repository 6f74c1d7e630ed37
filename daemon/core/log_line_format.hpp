#pragma once
// How the daemon's log outputs write a line, and the sink that writes lines to a descriptor
// (standard error): kept out of logging.hpp, which most of the daemon includes.

#include <chrono>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "util/log/log.hpp"

namespace wendro::daemon {

// Appends one log line as the outputs write it: "<UTC time to the microsecond>Z <level> <target>:
// <text>\n", the level in its colour when `colour` is set.
void append_log_line(std::string& out, std::chrono::system_clock::time_point time, std::string_view target,
                     log::Level level, std::string_view text, bool colour);

// A sink writing each line to `fd` in one write, with no stream buffer between.
spdlog::sink_ptr make_fd_line_sink(int fd, bool colour);

}  // namespace wendro::daemon
