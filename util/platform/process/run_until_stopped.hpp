#pragma once
// `run` that its caller can also end early: a program run for a request that was dropped is
// killed with its group rather than left to its time limit.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::platform {

struct StoppableRunOutput : RunOutput {
  bool stopped = false;  // the stop came while the program ran; the group was killed
};

// As `run`; besides, while the program runs, `stop` (when given) is read every 100 ms, and once
// it reads true the group is killed and the result has `stopped` set.
Result<StoppableRunOutput> run_until_stopped(ProcessOptions options, std::string_view input, std::chrono::milliseconds timeout,
                                    std::size_t max_output, const std::atomic<bool>* stop);

}  // namespace wendro::platform
