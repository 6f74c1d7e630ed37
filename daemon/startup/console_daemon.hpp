#pragma once
// The daemon run from a console or a service manager: the run function with its logging, the
// layout migration hand-off before it, and the restart it may ask for.

#include "daemon/core/process_modes.hpp"
#include "util/error.hpp"

namespace wendro::daemon {

Result<void> run_console_daemon(ArgList args);

}  // namespace wendro::daemon
