#pragma once
// What an app's performance recorder is asked to do: begin a recording, end it with its
// report, say whether one runs, or give the report of the last one.

#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class AppPerfAction : std::uint8_t { Start, Stop, Status, Report };
REC_DECLARE(AppPerfAction)

}  // namespace wendro
