#pragma once
// How a request to resize a session's terminal ended.

#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

// Failed: the reply's message carries the error text.
enum class PtyResizeStatus : std::uint8_t { Applied, Unchanged, NotOwner, NotFound, Failed };
REC_DECLARE(PtyResizeStatus)

}  // namespace wendro
