#pragma once
// Progress that a program reported through its terminal.

#include <cstdint>
#include <optional>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class TerminalProgressState : std::uint8_t { Normal, Error, Indeterminate, Paused };
REC_DECLARE(TerminalProgressState)

struct TerminalProgress {
  TerminalProgressState state{};
  std::optional<std::uint8_t> percent;
};
REC_DECLARE(TerminalProgress)

}  // namespace wendro
