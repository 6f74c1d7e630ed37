#pragma once
// Declaration macros. A record, enumeration or tagged enumeration is declared once, in the
// .cpp file beside its struct, as a table the engine reads:
//
//   // header, after the struct:
//   REC_DECLARE(SessionInfo)
//   // source:
//   REC_RECORD(SessionInfo, F(id).req(), F(name).opt(), F(kind).def(), ...)
//
// Each macro defines `rec_ops(Tag<T>)` (found by argument-dependent lookup) and lists the
// declaration, so that the invariant test can walk every declared type; its tables are built on
// first use. See README.md.

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/pfr/tuple_size.hpp>

#include "protocol/rec/desc.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/record_setup.hpp"
#include "protocol/rec/registry.hpp"

namespace wendro::rec {

// ---- fields ----
class FieldB {
 public:
  constexpr FieldB(std::string_view key, const Ops* ops, std::size_t offset) {
    d_.key = key;
    d_.ops = ops;
    d_.offset = offset;
  }
  constexpr FieldB req() const { return with([](FieldDesc& d) { d.presence = Presence::req; }); }
  constexpr FieldB opt() const { return with([](FieldDesc& d) { d.presence = Presence::opt; }); }
  constexpr FieldB opt_or_none() const { return with([](FieldDesc& d) { d.presence = Presence::opt_or_none; }); }
  constexpr FieldB def() const { return with([](FieldDesc& d) { d.presence = Presence::def; }); }
  // A computed default (run instead of keeping the member initialiser); implies def().
  constexpr FieldB default_fn(void (*fn)(void*)) const {
    FieldB b = def();
    b.d_.default_fn = fn;
    return b;
  }
  constexpr FieldB key(std::string_view k) const {
    FieldB b = *this;
    b.d_.key = k;
    return b;
  }
  constexpr FieldB alias(std::string_view a) const {
    FieldB b = *this;
    add_alias(b.d_.aliases, a);
    return b;
  }
  constexpr FieldB omit_absent() const { return omit(Omit::absent); }
  constexpr FieldB omit_empty() const { return omit(Omit::empty); }
  constexpr FieldB omit_false() const { return omit(Omit::falsy); }
  constexpr FieldB omit_if_default() const { return omit(Omit::default_value); }
  constexpr FieldB tri_state() const { return omit(Omit::tri_state); }
  // Read, never written: an older key that loading converts and the next save drops.
  constexpr FieldB read_only() const { return omit(Omit::always); }
  constexpr FieldB secret() const { return with([](FieldDesc& d) { d.secret = true; }); }
  constexpr FieldB flatten() const { return with([](FieldDesc& d) { d.flatten = true; }); }
  // A member that is not part of the record's forms (a cache, a handle): it is listed only so
  // that the member check sees every member named.
  constexpr FieldB not_on_wire() const { return with([](FieldDesc& d) { d.not_on_wire = true; }); }
  // A different Ops table for the same storage (rare: a custom value form).
  constexpr FieldB ops(const Ops& o) const {
    FieldB b = *this;
    b.d_.ops = &o;
    return b;
  }
  constexpr operator FieldDesc() const { return d_; }

 private:
  constexpr FieldB omit(Omit o) const {
    FieldB b = *this;
    b.d_.omit = o;
    return b;
  }
  template <class Fn>
  constexpr FieldB with(Fn fn) const {
    FieldB b = *this;
    fn(b.d_);
    return b;
  }
  FieldDesc d_;
};

// The key of a member: its name, a trailing underscore dropped (`new_` is the key "new").
constexpr std::string_view member_key(std::string_view name) {
  return name.ends_with('_') ? name.substr(0, name.size() - 1) : name;
}

template <class R, class M>
FieldB field(const R& proto, std::string_view name, M R::*member) {
  auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(proto.*member)) -
                                         reinterpret_cast<const char*>(&proto));
  return FieldB(member_key(name), &ops_of<M>(), offset);
}

// ---- records ----
// GCC 12 decides whether a nested struct is default-constructible as soon as the enclosing
// struct declares `std::variant<Nested, ...>`, before it has read Nested's member
// initialisers, and keeps the answer "no" for good. The engine default-constructs every value
// it reads, so this is checked here, where a message can say what to change.
#define WENDRO_REC_DEFAULT_CONSTRUCTIBLE_MESSAGE                                                      \
  "a declared type must be default-constructible; for the first alternative of a tagged enumeration, " \
  "give its members no initialisers (GCC 12 judges it inside the unfinished enclosing struct and the " \
  "variant stays non-default-constructible; see protocol/rec/README.md)"

// The number of members of a record's struct, for the check that its field list names every
// one (a field dropped from the list would silently vanish from the wire). The struct must be
// an aggregate: members only, no base class and no constructor of its own.
template <class R>
constexpr std::size_t member_count() {
  static_assert(std::is_aggregate_v<R>,
                "a declared record is an aggregate (no base class, no constructor), so that its members can be "
                "counted and checked against its field list");
  if constexpr (std::is_aggregate_v<R>)
    return boost::pfr::tuple_size_v<R>;
  else
    return 0;
}

// `Boxed`: the record is a message payload, held in a type-erased box, so its descriptor can
// create, copy and destroy values. Other records leave that code out (it dominates their
// compile time).
template <class R, std::size_t N, bool Boxed>
const Ops& declare_record(std::string_view name, std::string_view owner, bool strict, const R& proto,
                          std::span<const FieldDesc> listed, int kind) {
  static_assert(N <= 64, "a record has at most 64 fields (the reader's seen-set is one 64-bit word)");
  static_assert(std::is_default_constructible_v<R>, WENDRO_REC_DEFAULT_CONSTRUCTIBLE_MESSAGE);
  RecordSetup setup{.name = name, .owner = owner, .deny_unknown = strict, .prototype = &proto,
                    .size = sizeof(R), .listed = listed, .kind = kind};
  if constexpr (Boxed) {
    setup.make = []() -> void* { return new R(); };
    setup.destroy = [](void* p) { delete static_cast<R*>(p); };
    setup.clone = [](const void* p) -> void* { return new R(*static_cast<const R*>(p)); };
  }
  return build_record(setup);
}

// ---- plain enumerations ----
struct EnumValueB {
  EnumValue v;
  constexpr EnumValueB alias(std::string_view a) const {
    EnumValueB b = *this;
    add_alias(b.v.aliases, a);
    return b;
  }
  constexpr operator EnumValue() const { return v; }
};
template <class E>
constexpr EnumValueB enum_value(E e, std::string_view debug, std::string_view wire) {
  return EnumValueB{EnumValue{wire, debug, {}, static_cast<std::int64_t>(e)}};
}

void init_enum(EnumDesc& desc, Ops& ops);

template <class E, std::size_t N>
struct EnumHolder {
  EnumDesc desc;
  Ops ops;
  EnumHolder(std::string_view name, std::span<const EnumValue> values) {
    desc.name = name;
    desc.values = values;
    desc.get = [](const void* p) { return static_cast<std::int64_t>(*static_cast<const E*>(p)); };
    desc.set = [](void* p, std::int64_t v) { *static_cast<E*>(p) = static_cast<E>(v); };
    init_enum(desc, ops);
  }
};

// ---- tagged enumerations ----
template <class Alt>
concept declared = requires { rec_ops(Tag<Alt>{}); };

template <class Alt, class V, std::size_t I = 0>
constexpr std::size_t alternative_index() {
  static_assert(I < std::variant_size_v<V>, "not an alternative of the variant");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, Alt>)
    return I;
  else
    return alternative_index<Alt, V, I + 1>();
}

struct VariantB {
  VariantDesc d;
  std::size_t index;
  const Ops* (*payload_ops)();  // null: unit
  constexpr VariantB alias(std::string_view a) const {
    VariantB b = *this;
    add_alias(b.d.aliases, a);
    return b;
  }
};

template <class Alt, class V>
VariantB variant_of(std::string_view name, std::string_view tag, bool wraps) {
  VariantB b{VariantDesc{tag, name, {}, nullptr, wraps}, alternative_index<Alt, V>(), nullptr};
  if constexpr (declared<Alt>) {
    b.payload_ops = [] { return &ops_of<Alt>(); };
  } else {
    static_assert(std::is_empty_v<Alt>, "a variant with fields needs a record declaration");
  }
  return b;
}

void init_tagged(TaggedDesc& desc, Ops& ops);

template <class E, std::size_t N>
struct TaggedHolder {
  using V = decltype(E::v);
  static_assert(std::variant_size_v<V> == N, "every alternative of the variant is declared, in order");
  static_assert(std::is_default_constructible_v<V>, WENDRO_REC_DEFAULT_CONSTRUCTIBLE_MESSAGE);
  TaggedDesc desc;
  Ops ops;
  VariantDesc variants[N];
  TaggedHolder(std::string_view name, std::string_view tag_key, const VariantB (&vs)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      variants[i] = vs[i].d;
      if (vs[i].payload_ops) variants[i].payload = static_cast<const RecordDesc*>(vs[i].payload_ops()->desc);
      // A variant declared out of order keeps its slot index visible to the invariant check.
      if (vs[i].index != i) variants[i].tag = {};
    }
    desc.name = name;
    desc.tag_key = tag_key;
    desc.variants = variants;
    desc.index = [](const void* p) { return static_cast<const E*>(p)->v.index(); };
    desc.emplace = [](void* p, std::size_t i) -> void* { return emplace_at(static_cast<E*>(p)->v, i); };
    desc.get = [](const void* p, std::size_t i) -> const void* {
      return get_at(const_cast<V&>(static_cast<const E*>(p)->v), i);
    };
    init_tagged(desc, ops);
  }

 private:
  template <std::size_t I = 0>
  static void* emplace_at(V& v, std::size_t i) {
    if constexpr (I < N) {
      if (i == I) return &v.template emplace<I>();
      return emplace_at<I + 1>(v, i);
    } else {
      return nullptr;
    }
  }
  template <std::size_t I = 0>
  static void* get_at(V& v, std::size_t i) {
    if constexpr (I < N) {
      if (i == I) return std::get_if<I>(&v);
      return get_at<I + 1>(v, i);
    } else {
      return nullptr;
    }
  }
};

}  // namespace wendro::rec

#define WENDRO_REC_CAT2(a, b) a##b
#define WENDRO_REC_CAT(a, b) WENDRO_REC_CAT2(a, b)
// Lists the declaration without building it (see registry.hpp). The nodes written at start-up
// share one section (WENDRO_REC_STARTUP_NODE), so linking them writes a few adjacent pages
// instead of one page beside every declaration's (unbuilt) tables.
#define WENDRO_REC_STARTUP_NODE [[maybe_unused, gnu::section("wendro_rec_declarations")]] static
#define WENDRO_REC_REGISTER(T)                                                                     \
  WENDRO_REC_STARTUP_NODE ::wendro::rec::Declaration WENDRO_REC_CAT(                               \
      wendro_rec_declared_, __LINE__){[]() -> const ::wendro::rec::Ops& { return rec_ops(::wendro::rec::Tag<T>{}); }};

// A field of the record being declared: F(member), then presence and write rules.
#define F(member) ::wendro::rec::field(proto, #member, &R::member)

// Each `rec_ops` builds its tables once, at its first use, and then only returns them (the
// engine asks for nested tables while reading, so it is not marked cold).
// The prototype lives for the whole program (never destroyed: descriptors outlive static
// destruction order).
// KIND: a message payload's kind index in its set, -1 for other records.
#define WENDRO_REC_RECORD_IMPL(T, NAME, OWNER, STRICT, BOXED, KIND, ...)                           \
  const ::wendro::rec::Ops& rec_ops(::wendro::rec::Tag<T>) {                                       \
    using R = T;                                                                                   \
    static const R& proto = *new R();                                                              \
    static const ::wendro::rec::FieldDesc fields[] = {::wendro::rec::FieldDesc{}, __VA_ARGS__};    \
    constexpr std::size_t n = sizeof(fields) / sizeof(fields[0]) - 1;                              \
    static_assert(n == ::wendro::rec::member_count<R>(),                                           \
                  "record " #T ": its field list must name every member of the struct; "           \
                  "mark a member that is not on the wire with F(member).not_on_wire()");           \
    static const ::wendro::rec::Ops& ops = ::wendro::rec::declare_record<R, n, BOXED>(             \
        NAME, OWNER, STRICT, proto, std::span<const ::wendro::rec::FieldDesc>(fields + 1, n), KIND); \
    return ops;                                                                                    \
  }                                                                                                \
  WENDRO_REC_REGISTER(T)
#define WENDRO_REC_RECORD(T, NAME, OWNER, STRICT, ...) WENDRO_REC_RECORD_IMPL(T, NAME, OWNER, STRICT, false, -1, __VA_ARGS__)

// A record; unknown keys are skipped.
#define REC_RECORD(T, ...) WENDRO_REC_RECORD(T, #T, "", false, __VA_ARGS__)
// A record that refuses unknown keys.
#define REC_RECORD_STRICT(T, ...) WENDRO_REC_RECORD(T, #T, "", true, __VA_ARGS__)
// The payload of struct variant `E::V` of a tagged enumeration ("struct variant E::V").
#define REC_VARIANT(E, V, ...) WENDRO_REC_RECORD(E::V, #V, #E, false, __VA_ARGS__)
// The same, refusing unknown keys.
#define REC_VARIANT_STRICT(E, V, ...) WENDRO_REC_RECORD(E::V, #V, #E, true, __VA_ARGS__)

// A plain enumeration: V(Enumerator, "wire"), optionally .alias("older").
#define V(enumerator, wire) ::wendro::rec::enum_value(E::enumerator, #enumerator, wire)
#define REC_ENUM(T, ...)                                                                           \
  const ::wendro::rec::Ops& rec_ops(::wendro::rec::Tag<T>) {                                       \
    using E = T;                                                                                   \
    static const ::wendro::rec::EnumValue values[] = {__VA_ARGS__};                                \
    static ::wendro::rec::EnumHolder<E, std::size(values)> holder(#T, values);                     \
    return holder.ops;                                                                             \
  }                                                                                                \
  WENDRO_REC_REGISTER(T)

// An internally tagged enumeration over the struct's `std::variant` member `v`: T(Alt, "tag")
// for a nested alternative `E::Alt` (unit when it has no declaration), T_WRAPS(Name, "tag",
// Record) for a variant that carries a whole record declared on its own.
#define T(alt, tag) ::wendro::rec::variant_of<E::alt, decltype(E::v)>(#alt, tag, false)
#define T_WRAPS(name, tag, type) ::wendro::rec::variant_of<type, decltype(E::v)>(#name, tag, true)
#define REC_TAGGED(TYPE, TAG_KEY, ...)                                                             \
  const ::wendro::rec::Ops& rec_ops(::wendro::rec::Tag<TYPE>) {                                    \
    using E = TYPE;                                                                                \
    static const ::wendro::rec::VariantB variants[] = {__VA_ARGS__};                               \
    static ::wendro::rec::TaggedHolder<E, std::size(variants)> holder(#TYPE, TAG_KEY, variants);   \
    return holder.ops;                                                                             \
  }                                                                                                \
  WENDRO_REC_REGISTER(TYPE)
