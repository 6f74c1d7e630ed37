#pragma once
// Reading a JSON number as a signed 64-bit integer, whichever of the two integer forms the
// reader stored it in.

#include <cstdint>
#include <limits>
#include <optional>

#include "util/json/value.hpp"

namespace wendro::json {

// A signed integer, or an unsigned one up to the largest signed value; none for anything else.
inline std::optional<std::int64_t> to_i64(const Value& v) {
  if (v.is_signed()) return v.as_signed();
  if (v.is_unsigned() && v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_unsigned());
  return std::nullopt;
}

}  // namespace wendro::json
