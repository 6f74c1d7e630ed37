#pragma once
// The monotonic time source of the database layer, replaceable in tests.

#include <chrono>

namespace wendro::db {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
};

// std::chrono::steady_clock.
const MonotonicClock& steady_monotonic_clock();

}  // namespace wendro::db
