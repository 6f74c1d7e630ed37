#pragma once
// The error of a column whose stored value is of the right type but does not convert into the
// value it stands for (a name no enumeration value has, a text that is no UUID).

#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"

namespace wendro::db {

// `type` as the engine names storage types ("Text", "Integer").
inline Error column_conversion_error(int column, std::string_view type, std::string_view cause) {
  return Error::format("conversion error from type {} at index: {}, {}", type, column, cause);
}

}  // namespace wendro::db
