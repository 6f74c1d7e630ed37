#pragma once
// Whether a recorded process still runs. A pid alone proves nothing once the process that had
// it ended (the number is handed out again), so a recorded start time must match as well.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace wendro::daemon::session {

// True when `pid` names a running process and, with `recorded_start`, that process started at
// that time (`platform::process_start_time`). Without a recorded start time only existence is
// checked (`kill(pid, 0)`, where "not permitted" still means it exists). Zombies count as ended.
bool process_is_alive(pid_t pid, std::optional<std::int64_t> recorded_start);

}  // namespace wendro::daemon::session
