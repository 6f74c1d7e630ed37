#pragma once
// Every declared type registers its descriptor here when the program starts, so that one test
// can check the invariants of all declarations at once.

#include <vector>

#include "protocol/rec/desc.hpp"

namespace wendro::rec {

struct Registry {
  std::vector<const RecordDesc*> records;
  std::vector<const EnumDesc*> enums;
  std::vector<const TaggedDesc*> tagged;
};

// A snapshot of what is registered so far.
Registry registered();

void register_record(const RecordDesc& d);
void register_enum(const EnumDesc& d);
void register_tagged(const TaggedDesc& d);

// The declaration mistakes found in every registered descriptor, one text each; empty when
// every declaration is sound.
std::vector<std::string> check_declarations();

}  // namespace wendro::rec
