#pragma once
// Every declared type is listed here when the program starts, so that one test can check the
// invariants of all declarations at once. Listing is cheap (a getter linked into a list); a
// declaration's tables are built, and its descriptor registered, on its first use. A program
// that uses a handful of types (the terminal holder) thus never builds the rest.

#include <vector>

#include "protocol/rec/desc.hpp"

namespace wendro::rec {

struct Registry {
  std::vector<const RecordDesc*> records;
  std::vector<const EnumDesc*> enums;
  std::vector<const TaggedDesc*> tagged;
};

// One declared type, linked into the list of declarations by its constructor (run during static
// initialisation; it only links the node).
struct Declaration {
  explicit Declaration(const Ops& (*getter)()) noexcept;
  const Ops& (*get)();
  Declaration* next = nullptr;
};

// Every declaration's descriptor: builds the declarations not used yet, then takes a snapshot.
Registry registered();

void register_record(const RecordDesc& d);
void register_enum(const EnumDesc& d);
void register_tagged(const TaggedDesc& d);

// The declaration mistakes found in every registered descriptor, one text each; empty when
// every declaration is sound.
std::vector<std::string> check_declarations();

}  // namespace wendro::rec
