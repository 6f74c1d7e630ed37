#pragma once
// The value kind of `std::filesystem::path` members ("path string"). Include it in the .cpp
// file that declares a record with a path field (kept apart: <filesystem> is costly).

#include <filesystem>

#include "protocol/rec/ops.hpp"

namespace wendro::rec {

template <>
struct OpsFor<std::filesystem::path> {
  static const Ops& get();
};

}  // namespace wendro::rec
