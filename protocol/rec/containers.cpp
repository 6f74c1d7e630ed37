// Optional values, patches, lists, sets, maps, fixed arrays and pairs.

#include <fmt/format.h>

#include "protocol/rec/engine.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/ops.hpp"
#include "util/json/text_forms.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {

// ---- optional ----
// Null goes through the table's reset, a value is read into what its emplace makes: patches
// read the same way (reset clears them, emplace sets them).
bool read_optional(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  if (v.is_null()) {
    self.reset(dst);
    return true;
  }
  const Ops& in = *self.inner;
  // The value is made before it is read, so when the inner reader fails the destination is left
  // holding a partly read value; nothing here resets it.
  return in.read(in, v, self.emplace(dst), ctx);
}

void write_optional(const Ops& self, const void* src, json::Writer& w) {
  if (self.is_absent(src)) {
    w.null();
    return;
  }
  const Ops& in = *self.inner;
  // The cast is there because `element` takes a mutable pointer, which read_fixed needs for
  // filling elements; here the result is only read.
  in.write(in, self.element(const_cast<void*>(src), 0), w);
}

namespace {
// "Some(v)", expanded as "Some(\n    v,\n)".
void debug_some(const Ops& inner, const void* value, DebugOut& out) {
  out.out += "Some(";
  if (out.pretty) {
    ++out.depth;
    debug_newline(out);
    inner.debug(inner, value, out);
    out.out += ',';
    --out.depth;
    debug_newline(out);
  } else {
    inner.debug(inner, value, out);
  }
  out.out += ')';
}
}  // namespace

void debug_optional(const Ops& self, const void* src, DebugOut& out) {
  if (self.is_absent(src)) {
    out.out += "None";
    return;
  }
  debug_some(*self.inner, self.element(const_cast<void*>(src), 0), out);
}

bool equal_optional(const Ops& self, const void* a, const void* b) {
  const bool na = self.is_absent(a), nb = self.is_absent(b);
  // Two absent values are equal and an absent one never equals a present one. Past this line both
  // sides hold a value, which the calls to `element` below rely on.
  if (na || nb) return na == nb;
  const Ops& in = *self.inner;
  return in.equal(in, self.element(const_cast<void*>(a), 0), self.element(const_cast<void*>(b), 0));
}

// ---- patch: not given, cleared (null) or set ----
void write_patch(const Ops& self, const void* src, json::Writer& w) {
  // For a patch, `size` is a state code: 0 not given, 1 cleared, 2 set. States 0 and 1 both write
  // null, and null reads back as cleared, so the difference survives only if the enclosing writer
  // leaves out a patch that was not given.
  if (self.size(src) != 2) {
    w.null();
    return;
  }
  const Ops& in = *self.inner;
  in.write(in, self.element(const_cast<void*>(src), 0), w);
}

// Printed like an optional of an optional: None (not given), Some(None) (cleared), Some(Some(v)).
void debug_patch(const Ops& self, const void* src, DebugOut& out) {
  switch (self.size(src)) {
    case 0: out.out += "None"; return;
    case 1: out.out += "Some(None)"; return;
    default: break;
  }
  out.out += "Some(Some(";
  const Ops& in = *self.inner;
  in.debug(in, self.element(const_cast<void*>(src), 0), out);
  out.out += "))";
}

bool equal_patch(const Ops& self, const void* a, const void* b) {
  if (self.size(a) != self.size(b)) return false;
  // Equal states other than 2 carry no value, so there is nothing further to compare.
  if (self.size(a) != 2) return true;
  const Ops& in = *self.inner;
  return in.equal(in, self.element(const_cast<void*>(a), 0), self.element(const_cast<void*>(b), 0));
}

// ---- lists and sets ----
bool read_list(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  if (!v.is_array()) return ctx.fail(invalid_type(v, "a sequence"), v);
  // A set's elements cannot be changed once they are in it, so they cannot be read in place: its
  // `insert` takes the JSON value itself. A list instead appends an empty element and reads into
  // that. If an element fails, those read before it stay in the destination.
  const Ops* elem = self.shape == Shape::set ? nullptr : &*self.inner;  // looked up once per list
  for (const json::Value& e : v.as_array()) {
    if (!elem) {
      if (!self.insert(self, dst, {}, e, ctx)) return false;
    } else if (!elem->read(*elem, e, self.emplace(dst), ctx)) {
      return false;
    }
  }
  return true;
}

const Ops& OpsFor<std::set<std::string>>::get() {
  using C = std::set<std::string>;
  // The shared sequence functions serve this table too: `inner` is there for writing and printing,
  // while reading goes through `insert` and equality compares the two sets directly. `insert`
  // returns the set as a non-null sign of success, since there is no slot left to fill.
  static const Ops ops{
      .shape = Shape::set,
      .expecting = "a sequence",
      .read = read_list,
      .write = write_sequence,
      .debug = debug_sequence,
      .is_empty = detail::empty_of<C>,
      .equal = [](const Ops&, const void* a, const void* b) {
        return *static_cast<const C*>(a) == *static_cast<const C*>(b);
      },
      .inner = ops_of<std::string>,
      .each = detail::each_element<C>,
      .size = detail::size_of<C>,
      .insert = [](const Ops&, void* dst, std::string_view, const json::Value& v, ReadCtx& ctx) -> void* {
        if (!v.is_string()) {
          ctx.fail(invalid_type(v, "a string"), v);
          return nullptr;
        }
        static_cast<C*>(dst)->insert(v.as_string());  // repeats collapse
        return dst;
      },
  };
  return ops;
}

// ---- fixed arrays and pairs ----
bool read_fixed(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  const std::string expecting =
      self.shape == Shape::pair ? std::string("a tuple of size 2") : fmt::format("an array of length {}", self.count);
  if (!v.is_array()) return ctx.fail(invalid_type(v, expecting), v);
  const json::Array& elems = v.as_array();
  for (std::size_t i = 0; i < self.count; ++i) {
    // Length is checked as the elements are read, so a bad early element is reported before a
    // wrong length. With a count of 3 and two elements given, both are read and i = 2 is then
    // reported as the length found; surplus elements are refused only after the expected ones have
    // been read.
    if (i >= elems.size()) return ctx.fail(invalid_length(i, expecting), v);
    const Ops& e = (self.shape == Shape::pair && i == 1) ? *self.second : *self.inner;
    if (!e.read(e, elems[i], self.element(dst, i), ctx)) return false;
  }
  if (elems.size() > self.count) return refuse_surplus(elems, self.count, ctx, v);
  return true;
}

// ---- writing and printing sequences ----
namespace {
// The element tables of a sequence, looked up once per call rather than per element.
struct ElementOps {
  const Ops* first;
  const Ops* second;
  explicit ElementOps(const Ops& self)
      : first(&*self.inner), second(self.shape == Shape::pair ? &*self.second : first) {}
  // Only a pair has a different table at index 1. For other shapes `second` equals `first`, so the
  // index can be tested without asking for the shape.
  const Ops& at(std::size_t i) const { return i == 1 ? *second : *first; }
};
// The callbacks given to `each` capture nothing, so the writer, the tables and the running index
// travel through its untyped context pointer.
struct SeqWrite {
  ElementOps elems;
  json::Writer* w;
  std::size_t i = 0;
};
struct SeqDebug {
  ElementOps elems;
  DebugOut* out;
  std::size_t i = 0;
};
}  // namespace

void write_sequence(const Ops& self, const void* src, json::Writer& w) {
  w.begin_array();
  SeqWrite s{ElementOps(self), &w};
  self.each(src, &s, [](void* c, const void*, const void* e) {
    auto& s = *static_cast<SeqWrite*>(c);
    const Ops& ops = s.elems.at(s.i++);
    ops.write(ops, e, *s.w);
  });
  w.end_array();
}

void debug_sequence(const Ops& self, const void* src, DebugOut& out) {
  const bool tuple = self.shape == Shape::pair;
  out.out += tuple ? '(' : '[';
  // An empty sequence skips this block, so it prints as "[]" in expanded form too, with no line
  // break between the brackets. Otherwise [1, 2] gets one line per element, each ending in a
  // comma, and the depth is lowered before the last line break so that the closing bracket lines
  // up with the opening line.
  if (self.size(src) > 0) {
    ++out.depth;
    SeqDebug s{ElementOps(self), &out};
    self.each(src, &s, [](void* c, const void*, const void* e) {
      auto& s = *static_cast<SeqDebug*>(c);
      if (s.out->pretty)
        debug_newline(*s.out);
      else if (s.i > 0)
        s.out->out += ", ";
      const Ops& ops = s.elems.at(s.i++);
      ops.debug(ops, e, *s.out);
      if (s.out->pretty) s.out->out += ',';
    });
    --out.depth;
    if (out.pretty) debug_newline(out);
  }
  out.out += tuple ? ')' : ']';
}

bool equal_sequence(const Ops& self, const void* a, const void* b) {
  // Equal sizes keep the index into `left` within range during the second walk.
  if (self.size(a) != self.size(b)) return false;
  // Collect the elements of one side, then compare pairwise while walking the other.
  std::vector<const void*> left;
  // Only addresses are kept, so `each` must pass pointers that stay valid after its callback
  // returns, not pointers to temporaries.
  self.each(a, &left, [](void* c, const void*, const void* e) { static_cast<std::vector<const void*>*>(c)->push_back(e); });
  struct Cmp {
    ElementOps elems;
    const std::vector<const void*>* left;
    std::size_t i = 0;
    bool same = true;
  } cmp{ElementOps(self), &left};
  self.each(b, &cmp, [](void* c, const void*, const void* e) {
    auto& k = *static_cast<Cmp*>(c);
    const Ops& ops = k.elems.at(k.i);
    // The callback has no way to stop the walk, so after the first difference the remaining
    // elements are visited without being compared.
    if (k.same && !ops.equal(ops, (*k.left)[k.i], e)) k.same = false;
    ++k.i;
  });
  return cmp.same;
}

// ---- maps ----
bool read_map(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  if (!v.is_object()) return ctx.fail(invalid_type(v, "a map"), v);
  const bool toml = ctx.source == Source::toml;
  const Ops& value_ops = *self.inner;
  for (const json::Member& m : v.as_object()) {
    // `insert` reads the key and returns the slot for its value, or null when the key was refused
    // and the error is already recorded.
    void* slot = self.insert(self, dst, m.key, m.value, ctx);
    if (!slot) {
      // A key that does not read points at the key itself, where a reader walking the text
      // stops, not at its value; it adds nothing to a configuration key path.
      if (m.key_end != json::kNoOffset) ctx.at = m.key_end;
      return false;
    }
    if (!value_ops.read(value_ops, m.value, slot, ctx)) {
      // Keys are added while the failure travels outwards, which gives the innermost-first order:
      // a bad value under "b" inside "a" leaves "b", then "a".
      if (toml) ctx.key_path.push_back(m.key);
      return false;
    }
  }
  return true;
}

bool read_key(std::string_view text, std::string& key, const json::Value&, ReadCtx&) {
  key = std::string(text);
  return true;
}

bool read_key(std::string_view text, Uuid& key, const json::Value& at, ReadCtx& ctx) {
  auto id = Uuid::parse(text);
  if (!id) return ctx.fail("UUID parsing failed: " + id.error().message(), at);
  key = *id;
  return true;
}

bool read_key(std::string_view text, std::uint64_t& key, const json::Value& at, ReadCtx& ctx) {
  std::uint64_t n = 0;
  bool ok = !text.empty();
  for (char c : text) {
    // The bound is tested before multiplying, so n never wraps. With n = 1844674407370955161, the
    // digit 5 passes and gives exactly UINT64_MAX, while 6 lowers the bound to 1844674407370955160
    // and is refused. Empty text, signs and spaces are refused too; leading zeros are accepted, so
    // "007" and "7" give the same key.
    if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok) {
    if (ctx.source == Source::text) return ctx.fail("invalid value: expected key to be a number in quotes", at);
    return ctx.fail(invalid_value_found("string " + json::debug_string(text), "u64"), at);
  }
  key = n;
  return true;
}

namespace {
// One key buffer serves all entries, so `key_text` has to replace its content rather than append
// to it.
struct MapWrite {
  const Ops* self;
  const Ops* value;
  json::Writer* w;
  std::string key;
};
struct MapDebug {
  const Ops* key;
  const Ops* value;
  DebugOut* out;
  bool first = true;
};
}  // namespace

void write_map(const Ops& self, const void* src, json::Writer& w) {
  w.begin_object();
  MapWrite s{&self, &*self.inner, &w, {}};
  self.each(src, &s, [](void* c, const void* k, const void* v) {
    auto& s = *static_cast<MapWrite*>(c);
    s.self->key_text(k, s.key);
    s.w->key(s.key);
    s.value->write(*s.value, v, *s.w);
  });
  w.end_object();
}

void debug_map(const Ops& self, const void* src, DebugOut& out) {
  out.out += '{';
  if (self.size(src) > 0) {
    ++out.depth;
    // Keys are printed through their own table, in their debug form, and not through `key_text` as
    // in write_map.
    MapDebug s{&*self.key_ops, &*self.inner, &out};
    self.each(src, &s, [](void* c, const void* k, const void* v) {
      auto& s = *static_cast<MapDebug*>(c);
      if (s.out->pretty)
        debug_newline(*s.out);
      else if (!s.first)
        s.out->out += ", ";
      s.first = false;
      s.key->debug(*s.key, k, *s.out);
      s.out->out += ": ";
      s.value->debug(*s.value, v, *s.out);
      if (s.out->pretty) s.out->out += ',';
    });
    --out.depth;
    if (out.pretty) debug_newline(out);
  }
  out.out += '}';
}

// Entries are compared by position, so both maps must be walked in an order that depends only on
// their content, as a sorted map's is. Sizes are compared first, which keeps the index into `left`
// within range.
bool equal_map(const Ops& self, const void* a, const void* b) {
  if (self.size(a) != self.size(b)) return false;
  std::vector<std::pair<const void*, const void*>> left;
  self.each(a, &left, [](void* c, const void* k, const void* v) {
    static_cast<std::vector<std::pair<const void*, const void*>>*>(c)->emplace_back(k, v);
  });
  struct Cmp {
    const Ops* key;
    const Ops* value;
    const std::vector<std::pair<const void*, const void*>>* left;
    std::size_t i = 0;
    bool same = true;
  } cmp{&*self.key_ops, &*self.inner, &left};
  self.each(b, &cmp, [](void* c, const void* k, const void* v) {
    auto& m = *static_cast<Cmp*>(c);
    const auto& [lk, lv] = (*m.left)[m.i++];
    if (!m.same) return;
    if (!m.key->equal(*m.key, lk, k) || !m.value->equal(*m.value, lv, v)) m.same = false;
  });
  return cmp.same;
}

}  // namespace wendro::rec
