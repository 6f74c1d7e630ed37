#pragma once
// How a layout slot restarts the session it holds.

#include <cstdint>
#include <variant>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct RestartPolicy {
  struct Never {};
  struct OnFailure {
    std::uint32_t max_restarts = 0;
    std::uint32_t window_secs = 0;
  };
  std::variant<Never, OnFailure> v;
};
REC_DECLARE(RestartPolicy::OnFailure)
REC_DECLARE(RestartPolicy)

}  // namespace wendro
