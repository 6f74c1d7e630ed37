#pragma once
// A run's bookkeeping (`Internal`) as the `internal` column stores it: one JSON object, read
// whole or not at all, written with every key in its fixed order.

#include <string>
#include <string_view>

#include "protocol/factory/internal.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The error says "invalid factory run bookkeeping" over the reader's message.
Result<Internal> parse_internal(std::string_view text);
std::string write_internal(const Internal& internal);

}  // namespace wendro::factory
