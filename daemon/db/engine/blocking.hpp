#pragma once
// Database calls never run on event-loop threads: they go through run_blocking.

#include "util/run_blocking.hpp"

namespace wendro::db {

using wendro::run_blocking;

}  // namespace wendro::db
