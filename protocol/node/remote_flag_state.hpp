#pragma once
// The published remote state of one feature flag.

#include <cstdint>
#include <variant>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct RemoteFlagState {
  struct Off {};
  struct Beta {};
  struct Rollout {
    std::uint8_t percent = 0;  // not capped at 100: every rollout bucket lies below 100..255
  };
  struct On {};
  std::variant<Off, Beta, Rollout, On> v;
};
REC_DECLARE(RemoteFlagState::Rollout)
REC_DECLARE(RemoteFlagState)

}  // namespace wendro
