// Plain enumerations (a value name as a string) and internally tagged enumerations (a tag key
// beside the variant's fields).

#include <fmt/format.h>

#include "protocol/rec/engine.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/registry.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {

namespace {
// Each item's name as a JSON string, the form the writers emit.
template <class Items, class Name>
std::span<const std::string_view> quoted_strings(const Items& items, Name name) {
  // The texts are built in the order of the items, so the index that `index_of`, `find` or a
  // variant's `index` gives also picks the quoted text in the span returned.
  std::vector<std::string> texts;
  for (const auto& item : items) json::append_json_string(texts.emplace_back(), name(item));
  return lasting_texts(texts);
}
}  // namespace

// ---- plain enumerations ----
int EnumDesc::index_of(const void* src) const {
  // Compares the stored number with each declared one in order. If two names were declared for one
  // number, the first would be the name written.
  const std::int64_t v = get(src);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i].value == v) return static_cast<int>(i);
  return -1;
}

// Gives a position in `values`, not the enumeration's own number: with values declared as 10 and
// 20, the second name gives 1, and callers take `values[1].value` to get 20. The result is -1 when
// neither a wire name nor an alias matches.
int EnumDesc::find(std::string_view name) const {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (is_name_or_alias(name, values[i].wire, values[i].aliases)) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Appends one entry's main name and then its aliases, for the list of accepted names in a refusal.
// Empty aliases are skipped, so they do not appear there as a bare pair of backquotes.
template <class List>
void add_names(List& names, std::string_view main, const Aliases& aliases) {
  names.push_back(main);
  for (std::string_view a : aliases)
    if (!a.empty()) names.push_back(a);
}

// Lists the names in declaration order with each value's aliases right after it. For wire names
// "a" and "b", where "a" has the alias "x", the text ends in "expected one of `a`, `x`, `b`".
std::string unknown_value(const EnumDesc& d, std::string_view name) {
  std::vector<std::string_view> names;
  for (const EnumValue& e : d.values) add_names(names, e.wire, e.aliases);
  return unknown_variant(name, names);
}

// Accepts a name as a string, or an object with that name as its single key and a unit value, such
// as {"codex": null}. A hook, when set, takes over the whole read, including the refusals.
bool read_enum(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  const auto& d = *static_cast<const EnumDesc*>(self.desc);
  if (ctx.hooks && ctx.hooks->read_enum) return ctx.hooks->read_enum(d, v, dst, ctx);
  int i = -1;
  if (v.is_string()) {
    i = d.find(v.as_string());
    if (i < 0) return ctx.fail(unknown_value(d, v.as_string()), v);
  } else if (v.is_object()) {
    const json::Object& o = v.as_object();
    if (o.size() != 1) return ctx.fail(invalid_value_found("map", "map with a single key"), v);
    i = d.find(o[0].key);
    if (i < 0) return ctx.fail_at(unknown_value(d, o[0].key), o[0].key_end);
    const json::Value& unit = o[0].value;
    // Null counts as a unit from every source. An empty object counts as one only in buffered
    // content, so {"codex": {}} read straight from a text is refused.
    const bool empty_object = unit.is_object() && unit.as_object().empty();
    if (!unit.is_null() && !(empty_object && ctx.source != Source::text))
      return ctx.fail(invalid_type(unit, "unit"), unit);
  } else {
    if (ctx.source == Source::text) return ctx.fail(invalid_type(v, fmt::format("enum {}", d.name)), v);
    return ctx.fail(invalid_type(v, "string or map"), v);
  }
  // Reached only with a valid index, so on each refusal above `dst` keeps the value it had.
  d.set(dst, d.values[static_cast<std::size_t>(i)].value);
  return true;
}

// The short way for a string already at hand. It only says no, without composing a text: the
// one-pass reader gives up on false, and the buffered read then reports the refusal through
// `read_enum`. It is not given the context, so it cannot consult hooks, and the one-pass reader
// takes this way only when there are none.
bool enum_from_text(const Ops& self, std::string_view text, void* dst) {
  const auto& d = *static_cast<const EnumDesc*>(self.desc);
  const int i = d.find(text);
  if (i < 0) return false;
  d.set(dst, d.values[static_cast<std::size_t>(i)].value);
  return true;
}

void write_enum(const Ops& self, const void* src, json::Writer& w) {
  const auto& d = *static_cast<const EnumDesc*>(self.desc);
  const int i = d.index_of(src);
  if (i < 0) {
    w.null();  // a value outside the declaration cannot be named
    return;
  }
  // The text from `init_enum` already has its quotes and escapes, so it goes out raw; writing it
  // as a string would quote it twice.
  w.raw(d.quoted[static_cast<std::size_t>(i)]);
}

// Uses the declared debug text, which is kept apart from the wire name. A number outside the
// declaration still shows, as in "Name(7)", where `write_enum` can only give null.
void debug_enum(const Ops& self, const void* src, DebugOut& out) {
  const auto& d = *static_cast<const EnumDesc*>(self.desc);
  const int i = d.index_of(src);
  if (i < 0)
    out.out += fmt::format("{}({})", d.name, d.get(src));
  else
    out.out += d.values[static_cast<std::size_t>(i)].debug;
}

// Compares the numbers, not the names, so values outside the declaration can be compared too.
bool equal_enum(const Ops& self, const void* a, const void* b) {
  const auto& d = *static_cast<const EnumDesc*>(self.desc);
  return d.get(a) == d.get(b);
}

}  // namespace

// Fills the table and links it with the descriptor both ways: `ops.desc` points to `d` and `d.ops`
// to `ops`. Both must therefore stay in place for as long as either is used. Registration comes
// last, when `d` is complete.
void init_enum(EnumDesc& d, Ops& ops) {
  d.quoted = quoted_strings(d.values, [](const EnumValue& v) { return v.wire; });
  ops = Ops{.shape = Shape::enumeration, .expecting = d.name, .read = read_enum, .write = write_enum,
            .from_text = enum_from_text, .debug = debug_enum, .equal = equal_enum, .desc = &d};
  d.ops = &ops;
  register_enum(d);
}

// The key form of `read_enum`: only a bare name is possible here, and hooks are not asked. A
// refusal is placed at `at`, since the key comes as plain text without a position of its own.
bool read_enum_key(const Ops& key_ops, std::string_view text, void* key, const json::Value& at, ReadCtx& ctx) {
  const auto& d = *static_cast<const EnumDesc*>(key_ops.desc);
  const int i = d.find(text);
  if (i < 0) return ctx.fail(unknown_value(d, text), at);
  d.set(key, d.values[static_cast<std::size_t>(i)].value);
  return true;
}

// An object key must be text, so a value outside the declaration becomes its number, "7" for 7,
// where `write_enum` would write null.
void enum_key_text(const Ops& key_ops, const void* key, std::string& out) {
  const auto& d = *static_cast<const EnumDesc*>(key_ops.desc);
  const int i = d.index_of(key);
  out = i < 0 ? std::to_string(d.get(key)) : std::string(d.values[static_cast<std::size_t>(i)].wire);
}

// ---- tagged enumerations ----
int TaggedDesc::find(std::string_view tag) const {
  // As with plain values, the result is a position. It indexes `variants` and `quoted` alike and
  // is what `emplace` and `get` take.
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (is_name_or_alias(tag, variants[i].tag, variants[i].aliases)) return static_cast<int>(i);
  }
  return -1;
}

// Turns a tag into a variant's position. On -1 the refusal has already been recorded in `ctx`, so
// callers just return false and must not fail a second time.
int select_variant(const TaggedDesc& d, const json::Value& tag, ReadCtx& ctx) {
  if (tag.is_string()) {
    const int i = d.find(tag.as_string());
    if (i >= 0) return i;
    std::vector<std::string_view> names;
    for (const VariantDesc& v : d.variants) add_names(names, v.tag, v.aliases);
    ctx.fail(unknown_variant(tag.as_string(), names), tag);
    return -1;
  }
  // A position stands for a kind only in buffered content; a tag read from the text is a name.
  if (tag.is_unsigned() && ctx.source != Source::text) {
    // With 3 variants, 0 to 2 are taken and 3 is refused. The comparison is made before the cast
    // to int, so a huge number cannot wrap into the range.
    if (tag.as_unsigned() < d.variants.size()) return static_cast<int>(tag.as_unsigned());
    ctx.fail(invalid_value(tag, fmt::format("variant index 0 <= i < {}", d.variants.size())), tag);
    return -1;
  }
  // Reached by a number in a text, by negative and floating numbers in any source, and by every
  // other kind of value.
  ctx.fail(invalid_type(tag, "variant identifier"), tag);
  return -1;
}

namespace {

// Reads a kind from what stood beside its tag. The envelope has taken those entries in whole, so
// in a text they are read as buffered content: the buffered rules apply at every depth inside
// the kind, and a refusal raised there carries no position.
template <class Read>
bool read_kind(ReadCtx& ctx, Read read) {
  // Inside a kind already read as buffered content there is nothing to switch or restore, so with
  // nested tagged values only the outermost call changes `ctx`.
  if (ctx.source != Source::text) return read();
  ctx.source = Source::buffered;
  const bool ok = read();
  // Put back on failure as well as success, so that whatever is read next with this context
  // follows the text rules again.
  ctx.source = Source::text;
  if (!ok) ctx.unplaced = true;
  return ok;
}

}  // namespace

// Goes over the object twice: first for the tag alone, wherever it stands among the members, then
// for the payload's fields once the variant is known. `filter` hides keys that belong to an
// enclosing reader, and is null when there is none.
bool read_tagged_entries(const TaggedDesc& d, const json::Value& whole, const Filter* filter, void* dst,
                         ReadCtx& ctx) {
  int chosen = -1;
  for (const json::Member& m : whole.as_object()) {
    if (m.key != d.tag_key || (filter && filter->skips(m.key))) continue;
    if (chosen >= 0) return ctx.fail_at(duplicate_field(d.tag_key), m.key_end);
    // The first tag is judged when met, so a bad tag wins over a later duplicate.
    chosen = select_variant(d, m.value, ctx);
    if (chosen < 0) return false;
  }
  if (chosen < 0) return ctx.fail(missing_field(d.tag_key), whole);
  // The variant is switched before its fields are read, because they are read in place. If the
  // payload is then refused, `dst` already holds the new variant, partly filled.
  void* alt = d.emplace(dst, static_cast<std::size_t>(chosen));
  const RecordDesc* payload = d.variants[static_cast<std::size_t>(chosen)].payload;
  if (!payload) return true;  // a unit variant ignores whatever else stands beside the tag
  // Hides the tag from the payload, which would otherwise meet it as an unknown key, and keeps the
  // outer filter in force through `next`. It lives on the stack and is valid only during the call
  // below.
  Filter tag{.tag_key = d.tag_key, .next = filter};
  return read_kind(ctx, [&] { return read_record_entries(*payload, whole, &tag, alt, ctx); });
}

namespace {

// Besides the object form it takes an array whose first element is the tag and whose others are
// the payload's fields by position, as in ["kind", 1, 2].
bool read_tagged(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  const auto& d = *static_cast<const TaggedDesc*>(self.desc);
  if (v.is_object()) return read_tagged_entries(d, v, nullptr, dst, ctx);
  if (!v.is_array()) return ctx.fail(invalid_type(v, fmt::format("internally tagged enum {}", d.name)), v);
  const json::Array& elems = v.as_array();
  if (elems.empty()) return ctx.fail(missing_field(d.tag_key), v);
  const int chosen = select_variant(d, elems[0], ctx);
  if (chosen < 0) return false;
  void* alt = d.emplace(dst, static_cast<std::size_t>(chosen));
  const RecordDesc* payload = d.variants[static_cast<std::size_t>(chosen)].payload;
  auto rest = std::span<const json::Value>(elems).subspan(1);
  return read_kind(ctx, [&] {
    // `rest` starts after the tag, so the payload counts its fields from 0. A unit variant has no
    // use for further elements and refuses them, whereas in the object form it ignores extra
    // members.
    if (payload) return read_record_elements(*payload, rest, v, alt, ctx);
    return rest.empty() || refuse_surplus(rest, 0, ctx, v);
  });
}

void write_tagged(const Ops& self, const void* src, json::Writer& w) {
  w.begin_object();
  write_tagged_members(*static_cast<const TaggedDesc*>(self.desc), src, w);
  w.end_object();
}

// Prints one of three forms: the bare name for a unit variant, the record's body under the
// variant's name, or, for a variant that wraps a record, that record's own debug form in
// parentheses after the name.
void debug_tagged(const Ops& self, const void* src, DebugOut& out) {
  const auto& d = *static_cast<const TaggedDesc*>(self.desc);
  const std::size_t i = d.index(src);
  const VariantDesc& v = d.variants[i];
  if (!v.payload) {
    out.out += v.name;
    return;
  }
  const void* alt = d.get(src, i);
  if (!v.wraps) {
    debug_record_body(*v.payload, v.name, alt, out);
    return;
  }
  out.out += v.name;
  out.out += '(';
  if (out.pretty) {
    // The depth is raised before the first line break and lowered before the second, so the
    // payload stands one level deeper than the closing parenthesis.
    ++out.depth;
    debug_newline(out);
    v.payload->ops->debug(*v.payload->ops, alt, out);
    out.out += ',';
    --out.depth;
    debug_newline(out);
  } else {
    v.payload->ops->debug(*v.payload->ops, alt, out);
  }
  out.out += ')';
}

bool equal_tagged(const Ops& self, const void* a, const void* b) {
  const auto& d = *static_cast<const TaggedDesc*>(self.desc);
  const std::size_t i = d.index(a);
  // Must come before the payloads are fetched: `get(b, i)` makes sense only when `b` holds variant
  // `i` as well.
  if (i != d.index(b)) return false;
  const RecordDesc* payload = d.variants[i].payload;
  return !payload || payload->ops->equal(*payload->ops, d.get(a, i), d.get(b, i));
}

}  // namespace

// Writes no braces, so the members can also go into an object the caller has opened. The tag goes
// first, which lets the one-pass reader choose the variant without falling back to a tree.
void write_tagged_members(const TaggedDesc& d, const void* src, json::Writer& w) {
  const std::size_t i = d.index(src);
  const VariantDesc& v = d.variants[i];
  w.quoted_key(d.quoted_tag_key);
  w.raw(d.quoted[i]);
  if (v.payload) write_record_members(*v.payload, d.get(src, i), w);
}

// Recognizes the table by its read function. A tagged table with a reader of its own gives false,
// and the one-pass reader then hands the whole value to that reader.
bool reads_as_tagged(const Ops& ops) { return ops.read == read_tagged; }

// Sets no `from_text`, as a tagged value is not a string. As in `init_enum`, `d` and `ops` point
// to each other and must both stay in place.
void init_tagged(TaggedDesc& d, Ops& ops) {
  d.quoted_tag_key = lasting_text(json::quoted_key_text(d.tag_key));
  d.quoted = quoted_strings(d.variants, [](const VariantDesc& v) { return v.tag; });
  ops = Ops{.shape = Shape::tagged, .expecting = d.name, .read = read_tagged, .write = write_tagged,
            .debug = debug_tagged, .equal = equal_tagged, .desc = &d};
  d.ops = &ops;
  register_tagged(d);
}

}  // namespace wendro::rec
