#pragma once
// The clock the factory's loop and its forge runs read the time on.

#include "util/clock.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

// The real clock, except in builds with the test hooks on (factory_clock.cpp).
Clock& factory_clock();
// factory_clock()'s system time as a Timestamp.
Timestamp factory_now();
// A clock's system time as a Timestamp.
Timestamp timestamp_of(Clock::SystemTime at);

}  // namespace wendro::factory
