// Records: descriptor set-up, the object and array forms, writing, debug form and equality.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "protocol/rec/engine.hpp"
#include "protocol/rec/record_setup.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/registry.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {

// ---- descriptor ----
int KeyIndex::find(std::string_view key) const {
  // Entries are sorted by (length, bytes): a binary search that compares without allocating.
  auto less = [](const Entry& e, std::string_view k) {
    // Length decides first, so memcmp only ever runs on two keys of equal length and cannot read
    // past the shorter one. "id" therefore sorts before "abc", although the bytes alone would say
    // otherwise.
    if (e.key.size() != k.size()) return e.key.size() < k.size();
    return std::memcmp(e.key.data(), k.data(), k.size()) < 0;
  };
  auto it = std::lower_bound(entries.begin(), entries.end(), key, less);
  // lower_bound gives the first entry not less than the key, which may still be a different key,
  // hence the equality test. When two fields declare the same key, the one declared first is
  // found.
  if (it != entries.end() && it->key == key) return it->field;
  return -1;
}

std::string RecordDesc::expecting() const {
  if (owner.empty()) return fmt::format("struct {}", name);
  return fmt::format("struct variant {}::{}", owner, name);
}

// The expectation named when an array is too short, for example "struct Point with 1 element" or
// "struct Point with 2 elements".
std::string RecordDesc::array_text() const {
  return fmt::format("{} with {} element{}", expecting(), fields.size(), fields.size() == 1 ? "" : "s");
}

namespace {
bool read_record(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx);
void write_record(const Ops& self, const void* src, json::Writer& w);
void debug_record(const Ops& self, const void* src, DebugOut& out);
bool equal_record(const Ops& self, const void* a, const void* b);
}  // namespace

// Splits the declaration into two views: `fields` holds the wire members and drives reading,
// writing, debug and equality, while `listed` keeps every member for the repeated-member check in
// check_record.
const Ops& build_record(const RecordSetup& setup) {
  // Allocated once and never freed, like the prototype: descriptors outlive static destruction.
  auto* wire = new FieldDesc[setup.listed.size() + 1];
  // Packs the wire members together in declaration order. With three listed members and the second
  // not on the wire, `fields` has two entries, and position 1 means the third member.
  std::size_t on_wire = 0;
  for (const FieldDesc& f : setup.listed)
    if (!f.not_on_wire) wire[on_wire++] = f;
  auto& d = *new RecordDesc{.name = setup.name,
                            .owner = setup.owner,
                            .fields = std::span<const FieldDesc>(wire, on_wire),
                            .listed = setup.listed,
                            .deny_unknown = setup.deny_unknown,
                            .prototype = setup.prototype,
                            .size = setup.size,
                            .make = setup.make,
                            .destroy = setup.destroy,
                            .clone = setup.clone,
                            .kind = setup.kind};
  // Each field's key and its two aliases at most.
  std::span<KeyIndex::Entry> storage(new KeyIndex::Entry[on_wire * 3 + 1], on_wire * 3 + 1);
  std::size_t n = 0;
  for (std::size_t i = 0; i < d.fields.size() && i < 256; ++i) {
    const FieldDesc& f = d.fields[i];
    if (f.flatten) continue;  // its keys are the flattened record's own
    // An unused alias is an empty text and gets no entry. The field's position is stored in eight
    // bits, which is why the loop stops at 256.
    auto add = [&](std::string_view k) {
      if (!k.empty() && n < storage.size()) storage[n++] = {k, static_cast<std::uint8_t>(i)};
    };
    add(f.key);
    add(f.aliases[0]);
    add(f.aliases[1]);
  }
  auto entries = storage.first(n);
  // This order must stay the same as the one in KeyIndex::find, or its binary search misses keys.
  // The stable sort keeps repeated keys in declaration order.
  std::stable_sort(entries.begin(), entries.end(), [](const KeyIndex::Entry& a, const KeyIndex::Entry& b) {
    if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
    return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
  });
  d.index.entries = entries;
  // One text for each entry of `fields`, flattened ones included, so that both share the same
  // positions. write_record_members relies on that.
  std::vector<std::string> quoted_keys;
  for (const FieldDesc& f : d.fields) quoted_keys.push_back(json::quoted_key_text(f.key));
  d.quoted_keys = lasting_texts(quoted_keys);
  auto& ops = *new Ops{.shape = Shape::record, .expecting = d.name, .read = read_record, .write = write_record,
                       .debug = debug_record, .equal = equal_record, .desc = &d};
  // The descriptor and its Ops table point at each other. Both links are set before
  // register_record makes the descriptor visible to other threads.
  d.ops = &ops;
  register_record(d);
  return ops;
}

// Copies the text into memory that is never freed. The extra byte is not written, so the view has
// no terminating zero and must be used with its length.
std::string_view lasting_text(const std::string& text) {
  char* at = new char[text.size() + 1];
  text.copy(at, text.size());
  return {at, text.size()};
}

// Puts all characters in one block and the views in another. For "ab" and "c" the block has 3
// bytes, with views at offset 0 (length 2) and offset 2 (length 1).
std::span<const std::string_view> lasting_texts(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  std::size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  auto* views = new std::string_view[texts.size()];
  char* at = new char[total];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i].copy(at, texts[i].size());
    views[i] = std::string_view(at, texts[i].size());
    at += texts[i].size();
  }
  return {views, texts.size()};
}

// Walks from the innermost owner outwards. A flattened part is handed the whole object, so it must
// pass over the tag and every key, alias included, that an enclosing record claims.
bool Filter::skips(std::string_view key) const {
  for (const Filter* f = this; f; f = f->next) {
    if (!f->tag_key.empty() && key == f->tag_key) return true;
    if (f->owner && f->owner->index.find(key) >= 0) return true;
  }
  return false;
}

// ---- reading ----
namespace {

std::vector<std::string_view> declared_keys(const RecordDesc& d) {
  std::vector<std::string_view> names;
  for (const FieldDesc& f : d.fields)
    if (!f.flatten) names.push_back(f.key);
  return names;
}

// Hands the same object on to the flattened part, with this record added to the front of the
// filter chain. The new link lives on the stack and is valid only during the call.
bool read_flattened(const RecordDesc& d, const FieldDesc& f, const json::Value& whole, const Filter* filter,
                    void* dst, ReadCtx& ctx) {
  Filter own{.owner = &d, .next = filter};
  void* part = member(dst, f);
  if (f.ops->shape == Shape::tagged)
    return read_tagged_entries(*static_cast<const TaggedDesc*>(f.ops->desc), whole, &own, part, ctx);
  return read_record_entries(*static_cast<const RecordDesc*>(f.ops->desc), whole, &own, part, ctx);
}

// Called while a failure returns through the nested reads, so the innermost key comes first: a
// failure at a.b.c leaves c, b, a. The declared key is noted even when the input used an alias.
void note_key(const FieldDesc& f, ReadCtx& ctx) {
  if (ctx.source == Source::toml) ctx.key_path.emplace_back(f.key);
}

bool read_record(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  const auto& d = *static_cast<const RecordDesc*>(self.desc);
  if (v.is_object()) return read_record_entries(d, v, nullptr, dst, ctx);
  if (v.is_array()) return read_record_elements(d, v.as_array(), v, dst, ctx);
  return ctx.fail(invalid_type(v, d.expecting()), v);
}

}  // namespace

// False means that a required field is missing, and the caller words the refusal. An optional
// member is left untouched, so `dst` must be freshly built. A `def` field without a default
// function keeps the value it was built with.
bool settle_absent(const FieldDesc& f, void* dst) {
  switch (f.presence) {
    case Presence::req: return false;
    case Presence::opt:
    case Presence::opt_or_none: return true;  // the member is still none
    case Presence::def:
      if (f.default_fn) f.default_fn(member(dst, f));
      return true;
  }
  return false;
}

bool reads_as_record(const Ops& ops) { return ops.read == read_record; }

// Reads in three steps: the members present in the object, then the fields that were absent, then
// the flattened part. On failure `dst` may be partly written.
bool read_record_entries(const RecordDesc& d, const json::Value& whole, const Filter* filter, void* dst,
                         ReadCtx& ctx) {
  const int flat = d.flattened();
  // One bit for each field position, which is where the limit of 64 fields in check_record comes
  // from.
  std::uint64_t seen = 0;
  for (const json::Member& m : whole.as_object()) {
    if (filter && filter->skips(m.key)) continue;
    const int i = d.index.find(m.key);
    if (i < 0) {
      // With a flattened part, a key unknown here may belong to that part, so it is passed over
      // instead of refused.
      if ((d.deny_unknown || ctx.deny_unknown) && flat < 0) {
        auto names = declared_keys(d);
        // A key with no place of its own (a date-time's marker) points at its object.
        if (m.key_end == json::kNoOffset) return ctx.fail(unknown_field(m.key, names), whole);
        return ctx.fail_at(unknown_field(m.key, names), m.key_end);
      }
      continue;
    }
    const FieldDesc& f = d.fields[static_cast<std::size_t>(i)];
    // The bit belongs to the field, not to the spelling: a key and its alias both lead to position
    // 2, bit 4, and the second one is refused as a duplicate.
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) {
      // A configuration table points at the table that holds both names, not at one key.
      if (ctx.source == Source::toml) return ctx.fail(duplicate_field(f.key), whole);
      return ctx.fail_at(duplicate_field(f.key), m.key_end);
    }
    seen |= bit;
    if (!f.ops->read(*f.ops, m.value, member(dst, f), ctx)) {
      note_key(f, ctx);
      return false;
    }
  }
  // The owner's own missing fields are named before a flattened part is looked at.
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& f = d.fields[i];
    if (f.flatten || (seen & (std::uint64_t{1} << i))) continue;
    if (!settle_absent(f, dst)) return ctx.fail(missing_field(f.key), whole);
  }
  if (flat >= 0) return read_flattened(d, d.fields[static_cast<std::size_t>(flat)], whole, filter, dst, ctx);
  return true;
}

// Needs more elements than `expected`, because it looks at elems[expected]. Sources other than
// text get a length refusal that names the full count.
bool refuse_surplus(std::span<const json::Value> elems, std::size_t expected, ReadCtx& ctx, const json::Value& whole) {
  if (ctx.source != Source::text)
    return ctx.fail(invalid_length(elems.size(), elements_in_sequence(expected)), whole);
  // Stop at the first byte of the first surplus element, as a reader of the text would.
  std::uint32_t from = expected > 0 ? elems[expected - 1].end() : json::kNoOffset;
  // With no expected elements there is no earlier end to start from, so the first surplus element
  // itself gives the position.
  if (from == json::kNoOffset || from > ctx.text.size()) return ctx.fail("trailing characters", elems[expected]);
  // strchr also matches the terminating zero of its list, so a zero byte in the text has to be
  // excluded separately.
  auto skip_ws = [&] {
    while (from < ctx.text.size() && std::strchr(" \t\n\r", ctx.text[from]) && ctx.text[from] != '\0') ++from;
  };
  skip_ws();
  // Steps over the separator, or over the opening bracket. In "[1, 2, 3]" with two expected and
  // `from` at 5, the comma moves it to 6, the blank to 7, and fail_at gets 8.
  if (from < ctx.text.size() && (ctx.text[from] == ',' || ctx.text[from] == '[')) ++from;
  skip_ws();
  return ctx.fail_at("trailing characters", from + 1);
}

// Matches elements to fields by position, so aliases play no part. A flattened part has no
// position of its own, and such a record is refused as an array.
bool read_record_elements(const RecordDesc& d, std::span<const json::Value> elems, const json::Value& whole,
                          void* dst, ReadCtx& ctx) {
  if (d.flattened() >= 0) return ctx.fail(invalid_type_found("sequence", d.expecting()), whole);
  const std::size_t n = d.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = d.fields[i];
    if (i < elems.size()) {
      if (!f.ops->read(*f.ops, elems[i], member(dst, f), ctx)) {
        note_key(f, ctx);
        return false;
      }
      continue;
    }
    // Stricter than the object form: a missing `opt` element is refused here, while `opt_or_none`
    // and `def` may be left off the end. One element for three required fields reports length 1.
    if (f.presence == Presence::req || f.presence == Presence::opt)
      return ctx.fail(invalid_length(i, d.array_text()), whole);
    settle_absent(f, dst);
  }
  if (elems.size() > n) {
    if (ctx.source == Source::toml) return true;  // configuration arrays ignore surplus elements
    return refuse_surplus(elems, n, ctx, whole);
  }
  return true;
}

// ---- writing ----
bool omitted(const RecordDesc& d, const FieldDesc& f, const void* record) {
  const void* p = member(record, f);
  switch (f.omit) {
    case Omit::never: return false;
    case Omit::always: return true;
    case Omit::absent:
    // A kind without an is_absent function is always written.
    case Omit::tri_state: return f.ops->is_absent && f.ops->is_absent(p);
    case Omit::empty:
    case Omit::falsy: return f.ops->is_empty && f.ops->is_empty(p);
    // Compares with the same member of the prototype, so the declaration must supply one;
    // check_record reports a field where it is missing.
    case Omit::default_value: return f.ops->equal(*f.ops, p, member(d.prototype, f));
  }
  return false;
}

// Writes no braces, so the members of a flattened part land in the object its owner has already
// opened.
void write_record_members(const RecordDesc& d, const void* src, json::Writer& w) {
  for (const FieldDesc& f : d.fields) {
    const void* p = member(src, f);
    if (f.flatten) {
      if (f.ops->shape == Shape::tagged)
        write_tagged_members(*static_cast<const TaggedDesc*>(f.ops->desc), p, w);
      else
        write_record_members(*static_cast<const RecordDesc*>(f.ops->desc), p, w);
      continue;
    }
    if (omitted(d, f, src)) continue;
    // The field's position comes from its address, so `f` must stay a reference into d.fields; a
    // copy would give a meaningless index.
    w.quoted_key(d.quoted_keys[static_cast<std::size_t>(&f - d.fields.data())]);
    f.ops->write(*f.ops, p, w);
  }
}

namespace {
void write_record(const Ops& self, const void* src, json::Writer& w) {
  w.begin_object();
  write_record_members(*static_cast<const RecordDesc*>(self.desc), src, w);
  w.end_object();
}

// ---- debug form ----
void debug_secret(const FieldDesc& f, const void* p, DebugOut& out) {
  // An optional secret still shows whether it is set, as "None" or "Some(<redacted>)", but not its
  // value.
  const bool optional = f.ops->shape == Shape::optional || f.ops->shape == Shape::patch;
  if (optional && f.ops->is_absent(p))
    out.out += "None";
  else
    out.out += optional ? "Some(<redacted>)" : "<redacted>";
}

void debug_record(const Ops& self, const void* src, DebugOut& out) {
  const auto& d = *static_cast<const RecordDesc*>(self.desc);
  debug_record_body(d, d.name, src, out);
}

// Members kept off the wire are not in `fields`, so two records that differ only there compare
// equal.
bool equal_record(const Ops& self, const void* a, const void* b) {
  const auto& d = *static_cast<const RecordDesc*>(self.desc);
  for (const FieldDesc& f : d.fields)
    if (!f.ops->equal(*f.ops, member(a, f), member(b, f))) return false;
  return true;
}
}  // namespace

void debug_newline(DebugOut& out) {
  out.out += '\n';
  out.out.append(static_cast<std::size_t>(out.depth) * 4, ' ');
}

// Gives "P { a: 1, b: 2 }", or one field per line, each with a trailing comma, when pretty. The
// omit rules do not apply here, and a record without fields is just its name.
void debug_record_body(const RecordDesc& d, std::string_view name, const void* src, DebugOut& out) {
  out.out += name;
  if (d.fields.empty()) return;
  out.out += " {";
  ++out.depth;
  bool first = true;
  for (const FieldDesc& f : d.fields) {
    if (out.pretty) {
      debug_newline(out);
    } else {
      out.out += first ? " " : ", ";
    }
    first = false;
    out.out += f.key;
    out.out += ": ";
    const void* p = member(src, f);
    if (f.secret)
      debug_secret(f, p, out);
    else
      f.ops->debug(*f.ops, p, out);
    if (out.pretty) out.out += ',';
  }
  // Lowered before the last line break, so that the closing brace lines up with the line that
  // opened the record.
  --out.depth;
  if (out.pretty) {
    debug_newline(out);
    out.out += '}';
  } else {
    out.out += " }";
  }
}

}  // namespace wendro::rec
