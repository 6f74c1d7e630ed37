#pragma once
// Waiting for a process to end, as tests see it: gone, or a zombie nobody reaped yet.

#include <sys/types.h>

#include <chrono>

namespace wendro::testing {

// Woken by the end itself (a pidfd turns readable when its process ends), any process, not
// only a child of ours.
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace wendro::testing
