#pragma once
// Holds back a warning that a client can cause at will (a refused origin, a refused
// connection, a failed sign-in) or that a lasting failure repeats (a full disk), so that a
// flood of them cannot fill or rotate away the log: a few lines in each window, and the first
// line written after some were held back counts them. Every such warning goes through one.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

class WarnThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WarnThrottle(std::size_t per_window = 10, Clock::duration window = std::chrono::seconds(10))
      : per_window_(per_window), window_(window) {}

  // Whether a line may be written now; `held_back` is then the count not written since the
  // last one that was.
  bool allow(std::size_t& held_back) {
    std::lock_guard lock(mu_);
    auto now = wendro::Clock::real().now_steady();
    if (now - window_start_ >= window_) {
      window_start_ = now;
      in_window_ = 0;
    }
    if (in_window_ == per_window_) {
      ++held_back_;
      return false;
    }
    ++in_window_;
    held_back = held_back_;
    held_back_ = 0;
    return true;
  }

  // The warning with its fields, and "suppressed" when some like it were held back.
  template <class... Fields>
  void warn(const Log& log, std::string_view message, const Fields&... fields) {
    write(log, LogLevel::warn, message, fields...);
  }
  // The same for a line of information every connection causes.
  template <class... Fields>
  void info(const Log& log, std::string_view message, const Fields&... fields) {
    write(log, LogLevel::info, message, fields...);
  }

 private:
  template <class... Fields>
  void write(const Log& log, LogLevel level, std::string_view message, const Fields&... fields) {
    std::size_t held = 0;
    if (!allow(held)) return;
    if (held) log.event(level, message, {fields..., kv("suppressed", held)});
    else log.event(level, message, {fields...});
  }

  std::mutex mu_;
  const std::size_t per_window_;
  const Clock::duration window_;
  Clock::time_point window_start_{};
  std::size_t in_window_ = 0;
  std::size_t held_back_ = 0;
};

}  // namespace wendro::daemon
