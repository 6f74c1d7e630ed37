#pragma once
// The holder's own log: plain lines on standard error, written by the holder itself. A held
// terminal lives as long as its session, so it carries no logging library's sinks and
// formatters, only this writer.

#include <memory>
#include <string>
#include <string_view>

#include "util/clock.hpp"
#include "util/log/filter.hpp"

namespace wendro::daemon::pty_holder {

// "2026-01-02T03:04:05.123456Z info target: line\n", the time in UTC.
std::string holder_log_line(Clock::SystemTime at, std::string_view target, log::Level level, std::string_view line);

// An output writing each event as one line (one write) to `fd`, filtered by `filter`.
std::shared_ptr<log::Output> holder_log_output(log::LogFilter filter, int fd);

}  // namespace wendro::daemon::pty_holder
