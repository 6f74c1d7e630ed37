/*
 * Connects C++ types to the engine's untyped algorithms. `ops_of<T>()` picks an `OpsFor`
 * specialization, whose table holds function pointers working on `void*`. The shared readers,
 * writers and comparers call back through these to reach elements, make new ones or reset a value,
 * so each container type adds only small accessors. Container tables refer to the tables of their
 * elements, so nested types are handled by following `inner`, `second` and `key_ops`. A pointer
 * passed to a table's functions must point to exactly the type the table was made for, as nothing
 * checks it.
 */
#pragma once
// `ops_of<T>()`: the Ops table of a value type. Scalars have tables defined once in the
// engine; containers get a small table per element type from the templates below, whose
// algorithms are the engine's; declared records and enumerations provide theirs through
// `rec_ops(Tag<T>)`, found by argument-dependent lookup in the type's own namespace.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/desc.hpp"
#include "protocol/rec/values.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::rec {

// `__int128` is a compiler extension, not standard C++; `__extension__` keeps pedantic builds from
// warning about it.
__extension__ typedef unsigned __int128 u128;

// The fallback for types without a specialization below. `Tag<T>` carries only the type, so no `T`
// has to be made to find the table. A type without a `rec_ops` fails to compile here.
template <class T>
struct OpsFor {
  static const Ops& get() { return rec_ops(Tag<T>{}); }
};

template <class T>
const Ops& ops_of() {
  return OpsFor<T>::get();
}

// The descriptor of a declared record (payload of a struct variant or message kind included).
template <class T>
const RecordDesc& describe() {
  // The cast is unchecked: `desc` is an untyped pointer that leads to an `EnumDesc` or a
  // `TaggedDesc` in other tables, so `T` must be a declared record.
  return *static_cast<const RecordDesc*>(ops_of<T>().desc);
}

// Only declares `get()`. The specialization keeps the type away from the `rec_ops` lookup above,
// which a type such as `bool` could not satisfy.
#define WENDRO_REC_SCALAR(T)    \
  template <>                   \
  struct OpsFor<T> {            \
    static const Ops& get();    \
  };
WENDRO_REC_SCALAR(bool)
WENDRO_REC_SCALAR(std::string)
WENDRO_REC_SCALAR(std::uint8_t)
WENDRO_REC_SCALAR(std::uint16_t)
WENDRO_REC_SCALAR(std::uint32_t)
WENDRO_REC_SCALAR(std::uint64_t)
WENDRO_REC_SCALAR(Usize)
WENDRO_REC_SCALAR(u128)
WENDRO_REC_SCALAR(std::int32_t)
WENDRO_REC_SCALAR(std::int64_t)
WENDRO_REC_SCALAR(float)
WENDRO_REC_SCALAR(double)
WENDRO_REC_SCALAR(Uuid)
WENDRO_REC_SCALAR(Timestamp)
WENDRO_REC_SCALAR(CalendarDate)
WENDRO_REC_SCALAR(Base64Bytes)
WENDRO_REC_SCALAR(ByteList)
WENDRO_REC_SCALAR(AnyJson)
#undef WENDRO_REC_SCALAR
// Paths ("path string") are in protocol/rec/path.hpp: <filesystem> is costly to include.

// ---- the engine's container algorithms (containers.cpp) ----
bool read_optional(const Ops&, const json::Value&, void*, ReadCtx&);
void write_optional(const Ops&, const void*, json::Writer&);
void debug_optional(const Ops&, const void*, DebugOut&);
bool equal_optional(const Ops&, const void*, const void*);
void write_patch(const Ops&, const void*, json::Writer&);
void debug_patch(const Ops&, const void*, DebugOut&);
bool equal_patch(const Ops&, const void*, const void*);
bool read_list(const Ops&, const json::Value&, void*, ReadCtx&);   // list and set
bool read_map(const Ops&, const json::Value&, void*, ReadCtx&);
bool read_fixed(const Ops&, const json::Value&, void*, ReadCtx&);  // fixed array and pair
void write_sequence(const Ops&, const void*, json::Writer&);
void write_map(const Ops&, const void*, json::Writer&);
void debug_sequence(const Ops&, const void*, DebugOut&);
void debug_map(const Ops&, const void*, DebugOut&);
bool equal_sequence(const Ops&, const void*, const void*);
bool equal_map(const Ops&, const void*, const void*);

// Map keys: read from and written as JSON key text (engine, containers.cpp).
bool read_key(std::string_view text, std::string& key, const json::Value& at, ReadCtx& ctx);
bool read_key(std::string_view text, Uuid& key, const json::Value& at, ReadCtx& ctx);
bool read_key(std::string_view text, std::uint64_t& key, const json::Value& at, ReadCtx& ctx);
// Keys of an enumeration type go through these two, with the enumeration's own table as `key_ops`.
// The map template chooses between them and the overloads at compile time.
bool read_enum_key(const Ops& key_ops, std::string_view text, void* key, const json::Value& at, ReadCtx& ctx);
void enum_key_text(const Ops& key_ops, const void* key, std::string& out);
// The overloads replace what `out` held instead of adding to it, so one string can serve for key
// after key.
inline void key_text_of(const std::string& k, std::string& out) { out = k; }
inline void key_text_of(const Uuid& k, std::string& out) { out = k.to_string(); }
inline void key_text_of(std::uint64_t k, std::string& out) { out = std::to_string(k); }

namespace detail {
// Calls `fn` with a null key for every element; the map table passes the key's address in that
// place. `ctx` is handed through untouched and carries the caller's state, since a plain function
// pointer cannot capture any.
template <class C>
void each_element(const void* src, void* ctx, Ops::EachFn fn) {
  for (const auto& e : *static_cast<const C*>(src)) fn(ctx, nullptr, &e);
}
template <class C>
std::size_t size_of(const void* src) {
  return static_cast<const C*>(src)->size();
}
template <class C>
bool empty_of(const void* src) {
  return static_cast<const C*>(src)->empty();
}
}  // namespace detail

template <class T>
struct OpsFor<std::optional<T>> {
  static const Ops& get() {
    // Built on the first call and kept until the program ends, so references to it stay good.
    // `expecting` needs the inner table at once, so a refusal names the inner type and not an
    // optional, while `inner` is given the function `ops_of<T>` without calling it here.
    static const Ops ops{
        .shape = Shape::optional,
        .expecting = ops_of<T>().expecting,
        .read = read_optional,
        .write = write_optional,
        .debug = debug_optional,
        .is_absent = [](const void* p) { return !static_cast<const std::optional<T>*>(p)->has_value(); },
        .equal = equal_optional,
        .reset = [](void* p) { static_cast<std::optional<T>*>(p)->reset(); },
        .inner = ops_of<T>,
        .emplace = [](void* p) -> void* { return &static_cast<std::optional<T>*>(p)->emplace(); },
        .element = [](void* p, std::size_t) -> void* { return &**static_cast<std::optional<T>*>(p); },
    };
    return ops;
  }
};

// A patch tells three cases apart: not given, cleared and set. It shares the optional's reader,
// but its `reset` gives the cleared state, so a null in the input is not mistaken for a member
// left out.
template <class T>
struct OpsFor<Patch<T>> {
  static const Ops& get() {
    using P = Patch<T>;
    static const Ops ops{
        .shape = Shape::patch,
        .expecting = ops_of<T>().expecting,
        .read = read_optional,  // null resets (clears), a value emplaces (sets)
        .write = write_patch,
        .debug = debug_patch,
        .is_absent = [](const void* p) { return static_cast<const P*>(p)->state == P::State::absent; },
        .equal = equal_patch,
        .reset = [](void* p) { *static_cast<P*>(p) = P::clear(); },
        .inner = ops_of<T>,
        .emplace = [](void* p) -> void* {
          // State and value change together. The inner reader then fills the fresh value through
          // the returned pointer, so the patch already counts as set even if that read fails.
          auto* patch = static_cast<P*>(p);
          patch->state = P::State::set;
          return &patch->value.emplace();
        },
        // 0 not given, 1 cleared, 2 set
        .size = [](const void* p) { return static_cast<std::size_t>(static_cast<const P*>(p)->state); },
        .element = [](void* p, std::size_t) -> void* { return &*static_cast<P*>(p)->value; },
    };
    return ops;
  }
};

template <class T>
struct OpsFor<std::vector<T>> {
  // `emplace` appends a default element and returns its address for the reader to fill. The next
  // append may move the storage, so one element must be finished before another is added.
  static const Ops& get() {
    using C = std::vector<T>;
    static const Ops ops{
        .shape = Shape::list,
        .expecting = "a sequence",
        .read = read_list,
        .write = write_sequence,
        .debug = debug_sequence,
        .is_empty = detail::empty_of<C>,
        .equal = equal_sequence,
        .inner = ops_of<T>,
        .emplace = [](void* p) -> void* { return &static_cast<C*>(p)->emplace_back(); },
        .each = detail::each_element<C>,
        .size = detail::size_of<C>,
    };
    return ops;
  }
};

// The elements of a set cannot be changed in place, so the way vectors work, adding an element and
// then filling it, does not fit here. The table is only declared.
template <>
struct OpsFor<std::set<std::string>> {
  static const Ops& get();
};

template <class T, std::size_t N>
struct OpsFor<std::array<T, N>> {
  // There is no `emplace`, since all N slots exist from the start. The reader fills slot i through
  // `element`, and `count` tells it how many there are; i must be below N.
  static const Ops& get() {
    using C = std::array<T, N>;
    static const Ops ops{
        .shape = Shape::array,
        .expecting = "an array",
        .read = read_fixed,
        .write = write_sequence,
        .debug = debug_sequence,
        .equal = equal_sequence,
        .inner = ops_of<T>,
        .count = N,
        .each = detail::each_element<C>,
        .size = detail::size_of<C>,
        .element = [](void* p, std::size_t i) -> void* { return &(*static_cast<C*>(p))[i]; },
    };
    return ops;
  }
};

// Handled as a fixed sequence of two whose elements may differ in type, hence `second` beside
// `inner`.
template <class A, class B>
struct OpsFor<std::pair<A, B>> {
  static const Ops& get() {
    using C = std::pair<A, B>;
    static const Ops ops{
        .shape = Shape::pair,
        .expecting = "a tuple of size 2",
        .read = read_fixed,
        .write = write_sequence,
        .debug = debug_sequence,
        .equal = equal_sequence,
        .inner = ops_of<A>,
        .second = ops_of<B>,
        .count = 2,
        .each = [](const void* p, void* ctx, Ops::EachFn fn) {
          fn(ctx, nullptr, &static_cast<const C*>(p)->first);
          fn(ctx, nullptr, &static_cast<const C*>(p)->second);
        },
        .size = [](const void*) -> std::size_t { return 2; },
        .element = [](void* p, std::size_t i) -> void* {
          // Any index but 0 gives the second element, so callers must keep to 0 and 1. The cast
          // gives both branches a common type when A and B differ.
          return i == 0 ? static_cast<void*>(&static_cast<C*>(p)->first) : &static_cast<C*>(p)->second;
        },
    };
    return ops;
  }
};

template <class K, class V>
struct OpsFor<std::map<K, V>> {
  static const Ops& get() {
    using C = std::map<K, V>;
    static const Ops ops{
        .shape = Shape::map,
        .expecting = "a map",
        .read = read_map,
        .write = write_map,
        .debug = debug_map,
        .is_empty = detail::empty_of<C>,
        .equal = equal_map,
        .inner = ops_of<V>,
        .each = [](const void* p, void* ctx, Ops::EachFn fn) {
          // Visits the entries in the map's key order, not in the order they were read.
          for (const auto& [k, v] : *static_cast<const C*>(p)) fn(ctx, &k, &v);
        },
        .size = detail::size_of<C>,
        .insert = [](const Ops& self, void* p, std::string_view text, const json::Value& at, ReadCtx& ctx) -> void* {
          // The key is read completely before the map is touched, so a refused key returns null
          // and adds no entry.
          K key{};
          if constexpr (std::is_enum_v<K>) {
            if (!read_enum_key(*self.key_ops, text, &key, at, ctx)) return nullptr;
          } else {
            if (!read_key(text, key, at, ctx)) return nullptr;
          }
          // `operator[]` returns the existing slot for a repeated key. Without the reset below,
          // {"a": [1], "a": [2]} read into vectors would give [1, 2], because list elements are
          // appended; with it the result is [2]. The slot's address stays valid while further keys
          // are added.
          V& slot = (*static_cast<C*>(p))[std::move(key)];
          slot = V{};  // a later duplicate key replaces the earlier value
          return &slot;
        },
        .key_ops = ops_of<K>,
        .key_text = [](const void* k, std::string& out) {
          // This callback is not given the table, unlike `insert`, so it asks `ops_of<K>()` for
          // the key's table itself.
          if constexpr (std::is_enum_v<K>)
            enum_key_text(ops_of<K>(), k, out);
          else
            key_text_of(*static_cast<const K*>(k), out);
        },
    };
    return ops;
  }
};

}  // namespace wendro::rec
