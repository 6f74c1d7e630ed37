#pragma once
// Descriptors of declared types: the data one generic engine reads, writes and prints from.
//
// Every value type has one `Ops` table (function pointers plus the few constants the engine
// needs); records, plain enumerations and tagged enumerations add a descriptor with their
// names, fields or variants. Nothing here is a template over the record: per-record code is
// limited to member accessors and the construction of these tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wendro::json {
class Value;
class Writer;
}  // namespace wendro::json

namespace wendro::rec {

struct ReadCtx;
struct DebugOut;
struct Ops;
struct RecordDesc;
struct EnumDesc;
struct TaggedDesc;

// Older names of a key, a wire value or a tag, accepted on reading; an unused slot is empty.
using Aliases = std::array<std::string_view, 2>;

// Puts `alias` in the first empty slot (the second once both are taken).
constexpr void add_alias(Aliases& aliases, std::string_view alias) {
  (aliases[0].empty() ? aliases[0] : aliases[1]) = alias;
}

// Whether `text` is `name` or one of its aliases.
constexpr bool is_name_or_alias(std::string_view text, std::string_view name, const Aliases& aliases) {
  return text == name || (!aliases[0].empty() && aliases[0] == text) || (!aliases[1].empty() && aliases[1] == text);
}

// How a field is read when its key is absent, null, or its array element is missing.
enum class Presence : std::uint8_t {
  req,          // absent: "missing field"; missing element: length refusal
  opt,          // absent or null: none; the array element is still required
  opt_or_none,  // absent, null or missing element: none
  def,          // absent or missing element: the default; null only if the kind takes it
};

// When the writer leaves a field out.
enum class Omit : std::uint8_t {
  never,          // always written (an absent optional as null)
  absent,         // left out when none
  empty,          // left out when the text, list, set or map is empty
  falsy,          // left out when false
  default_value,  // left out when equal to the declared default
  tri_state,      // `Patch<T>`: left out when not given, null when cleared
  always,         // read but never written (an older key that loading converts)
};

// What kind of value an Ops table describes; the engine and the invariant checks switch on it.
enum class Shape : std::uint8_t {
  scalar, optional, patch, list, set, map, array, pair, record, tagged, enumeration, any,
};

// A nested table, looked up each time it is used rather than when the owner's table is built:
// a recursive type (a record holding a list of itself) names its own table while that table is
// still under construction, and an eager lookup there would re-enter its initialisation.
class OpsRef {
 public:
  using Get = const Ops& (*)();
  constexpr OpsRef() = default;
  constexpr OpsRef(Get get) : get_(get) {}  // NOLINT: implicit, `.inner = ops_of<T>`
  explicit constexpr operator bool() const { return get_ != nullptr; }
  const Ops& operator*() const { return get_(); }
  const Ops* operator->() const { return &get_(); }

 private:
  Get get_ = nullptr;
};

struct Ops {
  Shape shape;
  std::string_view expecting;  // "a string", "u32", "a sequence"; records use their descriptor
  // Reads `v` into `dst`, which holds a default-constructed value. On failure the error is in
  // the context and false is returned.
  bool (*read)(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx);
  void (*write)(const Ops& self, const void* src, json::Writer& w);
  // Kinds read from a JSON string: reads the string's decoded text into `dst` when `read`
  // would accept a string value of this text, false (leaving `dst` unspecified) when it would
  // refuse it. Lets a reader of the text skip building the string value; null elsewhere.
  bool (*from_text)(const Ops& self, std::string_view text, void* dst) = nullptr;
  void (*debug)(const Ops& self, const void* src, DebugOut& out);
  // Optional and patch: whether the value is none / not given. Others: never called.
  bool (*is_absent)(const void* src) = nullptr;
  // Text, list, set, map: empty; boolean: false. Null when the notion does not apply.
  bool (*is_empty)(const void* src) = nullptr;
  bool (*equal)(const Ops& self, const void* a, const void* b) = nullptr;
  // Optional and patch: clears to none / cleared (for null). Others: null.
  void (*reset)(void* dst) = nullptr;
  OpsRef inner;                  // element, optional's value, map value
  OpsRef second;                 // pair's second element
  const void* desc = nullptr;    // RecordDesc, EnumDesc or TaggedDesc for those shapes
  std::size_t count = 0;         // fixed array length
  // Containers: element access for the engine (the element type is erased).
  void* (*emplace)(void* dst) = nullptr;  // list: appends a default element, returns it
  // Walks the elements (list, set, array, pair: key null) or entries (map) of a container.
  using EachFn = void (*)(void* fn_ctx, const void* key, const void* elem);
  void (*each)(const void* src, void* fn_ctx, EachFn fn) = nullptr;
  std::size_t (*size)(const void* src) = nullptr;
  // Map: reads the key text into a fresh entry (a later duplicate replaces the earlier value)
  // and returns the value slot, or null with the error in ctx. Set: inserts the element read
  // from `v` (the element kind is `inner`).
  void* (*insert)(const Ops& self, void* dst, std::string_view key, const json::Value& v, ReadCtx& ctx) = nullptr;
  // Fixed array and pair: the i-th element.
  void* (*element)(void* dst, std::size_t i) = nullptr;
  // Map: the key's Ops (its debug form) and its JSON key text.
  OpsRef key_ops;
  void (*key_text)(const void* key, std::string& out) = nullptr;
  // Kinds read from a JSON boolean or a non-negative integer: stores that value into `dst`
  // when `read` would accept it, false (leaving `dst` unspecified) when it would refuse it.
  // Lets a reader of the text skip building the value; null elsewhere (as with `from_text`, a
  // hand-made table that replaces such a kind's `read` must clear these too).
  bool (*from_bool)(bool value, void* dst) = nullptr;
  bool (*from_unsigned)(std::uint64_t value, void* dst) = nullptr;
};

struct FieldDesc {
  std::string_view key;                      // JSON key, also the debug name
  Aliases aliases{};                         // older keys accepted on reading
  const Ops* ops = nullptr;
  std::size_t offset = 0;                    // of the member inside the record
  Presence presence = Presence::req;
  Omit omit = Omit::never;
  bool secret = false;                       // printed "<redacted>" in the debug form
  bool flatten = false;                      // keys read and written among the owner's
  bool not_on_wire = false;                  // listed for the member check, never read or written
  void (*default_fn)(void* member) = nullptr;  // computed default, run when absent
};

// Key text to field index, built once per record; lookups compare bytes and allocate nothing.
struct KeyIndex {
  struct Entry {
    std::string_view key;
    std::uint8_t field;
  };
  std::span<const Entry> entries;  // sorted by (length, bytes)
  int find(std::string_view key) const;
};

struct RecordDesc {
  std::string_view name;   // "SessionInfo", or the variant name "Shell"
  std::string_view owner;  // "" or the enumeration / message set that holds the variant
  std::span<const FieldDesc> fields;  // the fields on the wire, in declaration order
  std::span<const FieldDesc> listed;  // every member the declaration names, off-wire ones too
  bool deny_unknown = false;
  const void* prototype = nullptr;  // a default-constructed value: defaults and omit checks
  std::size_t size = 0;
  void* (*make)() = nullptr;                      // new default value
  void (*destroy)(void*) = nullptr;
  void* (*clone)(const void*) = nullptr;
  KeyIndex index;
  // Per field, its key as the writer emits it after an earlier entry: `,"key":`.
  std::span<const std::string_view> quoted_keys;
  const Ops* ops = nullptr;  // the record's own Ops table
  mutable int kind = -1;     // for a message payload: its kind's index in the message set

  std::string expecting() const;   // "struct SessionInfo" / "struct variant TerminalKind::Shell"
  std::string array_text() const;  // ... + " with 38 elements"
  // The field that is flattened, or -1.
  int flattened() const {
    return !fields.empty() && fields.back().flatten ? static_cast<int>(fields.size() - 1) : -1;
  }
};

struct EnumValue {
  std::string_view wire;   // "pty"
  std::string_view debug;  // "Pty"
  Aliases aliases{};
  std::int64_t value = 0;  // the enumerator's integer value
};

struct EnumDesc {
  std::string_view name;
  std::span<const EnumValue> values;
  std::span<const std::string_view> quoted;  // per value, its wire name as a JSON string
  std::int64_t (*get)(const void*) = nullptr;
  void (*set)(void*, std::int64_t) = nullptr;
  const Ops* ops = nullptr;
  // Index of the value held, or -1.
  int index_of(const void* src) const;
  // Index for a wire name or alias, or -1.
  int find(std::string_view name) const;
};

struct VariantDesc {
  std::string_view tag;    // wire value of the tag
  std::string_view name;   // PascalCase variant name
  Aliases aliases{};
  const RecordDesc* payload = nullptr;  // null: unit variant
  bool wraps = false;  // carries a whole record of its own (debug "Name(Record { .. })")
};

struct TaggedDesc {
  std::string_view name;
  std::string_view tag_key;
  std::span<const VariantDesc> variants;
  std::string_view quoted_tag_key;           // `,"type":`
  std::span<const std::string_view> quoted;  // per variant, its tag as a JSON string
  std::size_t (*index)(const void*) = nullptr;
  void* (*emplace)(void*, std::size_t) = nullptr;  // switches to the alternative, returns it
  const void* (*get)(const void*, std::size_t) = nullptr;
  const Ops* ops = nullptr;
  // Variant index for a tag text or alias, or -1.
  int find(std::string_view tag) const;
};

}  // namespace wendro::rec
