#pragma once
// Waiting for a process to end, as tests see it: gone, or a zombie nobody reaped yet.

#include <sys/types.h>

#include <chrono>
#include <thread>

#include "util/platform/process_tree.hpp"

namespace wendro::testing {

inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto p = platform::read_process(pid);
    if (!p || p->state == 'Z' || p->state == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace wendro::testing
