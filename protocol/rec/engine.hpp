#pragma once
// The engine's own algorithms, shared by its source files and the message-set envelopes.
// Declarations only; nothing here is a template.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/rec/context.hpp"
#include "protocol/rec/desc.hpp"
#include "util/json/value.hpp"

namespace wendro::json {
class Parser;
}

namespace wendro::rec {

class Cursor;

// Object entries that another reader already took: the tag of a tagged enumeration, or the
// owner's own keys in front of a flattened part. Filters chain outwards.
struct Filter {
  std::string_view tag_key;             // an entry with this key is skipped ("" for none)
  const RecordDesc* owner = nullptr;    // entries whose key this record declares are skipped
  const Filter* next = nullptr;
  bool skips(std::string_view key) const;
};

// Object form of a record over the entries of `whole` (an object) that `filter` leaves.
bool read_record_entries(const RecordDesc& d, const json::Value& whole, const Filter* filter, void* dst, ReadCtx& ctx);
// Array form of a record over `elems` (all of `whole`, or a kind's elements after its tag).
bool read_record_elements(const RecordDesc& d, std::span<const json::Value> elems, const json::Value& whole,
                          void* dst, ReadCtx& ctx);
bool read_tagged_entries(const TaggedDesc& d, const json::Value& whole, const Filter* filter, void* dst, ReadCtx& ctx);
// Chooses a variant from a tag value (text, alias or unsigned position); -1 with the error set.
int select_variant(const TaggedDesc& d, const json::Value& tag, ReadCtx& ctx);

// A field whose key is absent: its default or none applied; false when it is required.
bool settle_absent(const FieldDesc& f, void* dst);
// Whether `ops` is a declared record's table read by the engine (not a hand-made table).
bool reads_as_record(const Ops& ops);
// The same for a tagged enumeration's table.
bool reads_as_tagged(const Ops& ops);

// ---- one-pass reading (one_pass.cpp) ----
// Reads the value at the cursor's position into `dst` straight from the text, with the result
// that `ops.read` gives on that value's tree: records, optionals and lists are walked member by
// member; strings, booleans, nulls and short unsigned integers are read from the text itself
// (through the kind's from_text, from_bool, from_unsigned or reset); every other value from a
// tree of that value alone.
// It only vouches for reads that succeed: on any refusal or syntax error it returns false,
// leaving `dst` partly written, and the caller reads the text again the buffered way, which
// gives the error it has always given.
bool read_one_pass(const Ops& ops, Cursor& c, unsigned depth, void* dst, ReadCtx& ctx);
// The members of an object of record `d` whose opening brace (and, when !first, members
// before these) the caller has read. A member with key `stop_key` (when not empty) is left to
// the buffered reader: false.
bool read_members_one_pass(const RecordDesc& d, Cursor& c, unsigned depth, bool first,
                           std::string_view stop_key, void* dst, ReadCtx& ctx);

// Refuses the elements of `elems` from index `expected` on: "invalid length <count>, expected
// <expected> elements in sequence" buffered, "trailing characters" at the first surplus one in
// a text.
bool refuse_surplus(std::span<const json::Value> elems, std::size_t expected, ReadCtx& ctx, const json::Value& whole);

// The members of a record after its owner's keys (and after a tag for a tagged one).
void write_record_members(const RecordDesc& d, const void* src, json::Writer& w);
void write_tagged_members(const TaggedDesc& d, const void* src, json::Writer& w);
// Whether the writer leaves this field of `record` out.
bool omitted(const RecordDesc& d, const FieldDesc& f, const void* record);

// JSON texts made once when a declaration's tables are built, kept until the program ends
// (descriptors are used by static destructors too, so they are never freed).
std::span<const std::string_view> lasting_texts(const std::vector<std::string>& texts);
std::string_view lasting_text(const std::string& text);

// Debug form pieces shared by records, variants and message kinds.
void debug_record_body(const RecordDesc& d, std::string_view name, const void* src, DebugOut& out);
void debug_newline(DebugOut& out);  // line break and indentation of the current depth

// Whether two keys or tags hold the same bytes; inline, as they are short and compared once
// per member (a library memcmp call costs more than the comparison).
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  std::size_t n = a.size();
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n)
    if (*p++ != *q++) return false;
  return true;
}

inline const void* member(const void* record, const FieldDesc& f) {
  return static_cast<const char*>(record) + f.offset;
}
inline void* member(void* record, const FieldDesc& f) { return static_cast<char*>(record) + f.offset; }

}  // namespace wendro::rec
