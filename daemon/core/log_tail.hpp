#pragma once
// The last lines of this node's daemon log, for clients that look at it.

#include <cstddef>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::daemon {

// The last `count` lines of wendrod.log in the data folder, read from at most its last 16 MiB;
// the one line "(no log file found)" when there is no such file.
Result<std::vector<std::string>> daemon_log_tail(std::size_t count);

}  // namespace wendro::daemon
