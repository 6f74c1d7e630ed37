#pragma once
// What a record's declaration hands the engine to build its descriptor (declare.hpp's macros
// on one side, record.cpp on the other).

#include <cstddef>
#include <span>
#include <string_view>

#include "protocol/rec/desc.hpp"

namespace wendro::rec {

struct RecordSetup {
  std::string_view name;
  std::string_view owner;
  bool deny_unknown = false;
  const void* prototype = nullptr;
  std::size_t size = 0;
  std::span<const FieldDesc> listed;
  int kind = -1;
  void* (*make)() = nullptr;
  void (*destroy)(void*) = nullptr;
  void* (*clone)(const void*) = nullptr;
};

// Builds a record's descriptor and tables (not a template, so that each declaration compiles
// to its field list and this call), registers it and returns its Ops table. They last for the
// whole program.
const Ops& build_record(const RecordSetup& setup);

}  // namespace wendro::rec
