// Reading declared values straight from the reader's events, without a tree of the whole text.
//
// The buffered readers (record.cpp, containers.cpp, scalars.cpp) stay the authority: this
// reader only takes the paths on which it gives exactly their result, and gives up on the
// first refusal or syntax error so that the caller reads the text again the buffered way.
// Errors, their order and their positions are therefore always the buffered readers' own.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocol/rec/cursor.hpp"
#include "protocol/rec/engine.hpp"
#include "protocol/rec/ops.hpp"
#include "util/json/parser.hpp"

namespace wendro::rec {
namespace {

// The value read as a tree of its own (with its offsets in the whole text) and handed to the
// kind's buffered reader: the kinds whose reading needs the whole value first.
bool read_tree(const Ops& ops, Cursor& c, unsigned depth, void* dst, ReadCtx& ctx) {
  json::Value v;
  const bool parsed = c.parser().parse_value_into(v, depth).has_value();
  c.resume();
  return parsed && ops.read(ops, v, dst, ctx);
}

// A value read through and left unused (an unknown member, what stands beside a unit tag).
bool skip_value(Cursor& c, unsigned depth) {
  const bool parsed = c.parser().parse_value(depth).has_value();
  c.resume();
  return parsed;
}

// A string scalar (text, identifier, time, enumeration name): from a view of the text where
// the kind reads one, otherwise through a value kept for reuse, so that its reader sees a value
// without one allocation per string. (A hand-made table that replaces a string kind's `read`
// must clear `from_text` too, or this path would bypass its reader.)
bool read_string_scalar(const Ops& ops, Cursor& c, void* dst, ReadCtx& ctx) {
  if (ops.from_text && !ctx.hooks) {
    std::string_view text;
    return c.string_view(text) && ops.from_text(ops, text, dst);
  }
  constexpr std::size_t kKeptCapacity = 64 * 1024;  // a longer text's buffer is not kept
  thread_local json::Value value{std::string()};
  std::string& text = value.as_string();
  json::Parser& p = c.parser();
  const bool parsed = p.parse_string_into(text).has_value();
  c.resume();
  if (!parsed) return false;
  value.set_end(p.offset());
  const bool ok = ops.read(ops, value, dst, ctx);
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
  return ok;
}

bool read_list_one_pass(const Ops& self, Cursor& c, unsigned depth, void* dst, ReadCtx& ctx) {
  if (depth >= json::kMaxDepth) return false;  // the tree reader's "recursion limit exceeded"
  c.advance();                                 // '['
  const Ops& elem = *self.inner;
  for (bool first = true;; first = false) {
    const int more = c.next_element(first);
    if (more <= 0) return more == 0;
    if (!read_one_pass(elem, c, depth + 1, self.emplace(dst), ctx)) return false;
  }
}

// The member at the cursor (the opening quote of its key): the index of its field (-1 for an
// unknown key), with `key` set, and the position at its value; -2 on a syntax fault. Writers
// list keys in field order, leaving some out, so the keys of the fields from `next` on are
// looked for in the text first; keys and aliases are unique, so a match there is the index's
// answer, and any other key (escaped, an alias, out of order) is read and looked up.
int member_field(const RecordDesc& d, Cursor& c, std::size_t next, std::string_view& key) {
  constexpr std::size_t kLookAhead = 8;
  const std::size_t stop = std::min(d.fields.size(), next + kLookAhead);
  for (std::size_t i = next; i < stop; ++i) {
    const FieldDesc& f = d.fields[i];
    if (!f.flatten && c.key_is(f.key)) {
      key = f.key;
      return static_cast<int>(i);
    }
  }
  if (!c.member_key(key)) return -2;
  return d.index.find(key);
}

// The array form of a record whose '[' is consumed: the fields' values in declaration order.
bool read_elements_one_pass(const RecordDesc& d, Cursor& c, unsigned depth, void* dst, ReadCtx& ctx) {
  std::size_t i = 0;
  for (bool first = true;; first = false, ++i) {
    const int more = c.next_element(first);
    if (more < 0) return false;
    if (more == 0) break;
    if (i == d.fields.size()) return false;  // surplus elements are refused
    const FieldDesc& f = d.fields[i];
    if (!read_one_pass(*f.ops, c, depth + 1, member(dst, f), ctx)) return false;
  }
  for (; i < d.fields.size(); ++i) {
    const FieldDesc& f = d.fields[i];
    // A missing element is a length refusal unless the field may be left out.
    if (f.presence == Presence::req || f.presence == Presence::opt) return false;
    settle_absent(f, dst);
  }
  return true;
}

// A tagged enumeration's object whose '{' is consumed, when its tag comes first and is a name:
// the kind's members follow, read as buffered content (as the tree reader reads them).
// Otherwise the object is read as a tree.
bool read_tagged_one_pass(const Ops& ops, Cursor& c, unsigned depth, void* dst, ReadCtx& ctx) {
  const auto& d = *static_cast<const TaggedDesc*>(ops.desc);
  if (depth >= json::kMaxDepth) return false;
  const std::uint32_t start = c.offset();
  c.advance();  // '{'
  std::string_view key;
  int more = c.next_member(true, key);
  if (more < 0) return false;
  if (more == 0 || !same_key(key, d.tag_key) || c.peek_value() != '"') {
    c.rewind(start);
    return read_tree(ops, c, depth, dst, ctx);
  }
  std::string_view tag;
  if (!c.string_view(tag)) return false;
  const int chosen = d.find(tag);
  if (chosen < 0) return false;
  void* alt = d.emplace(dst, static_cast<std::size_t>(chosen));
  const RecordDesc* payload = d.variants[static_cast<std::size_t>(chosen)].payload;
  if (!payload) {
    // A unit variant ignores what else stands beside its tag, unless it is the tag again.
    for (;;) {
      more = c.next_member(false, key);
      if (more <= 0) return more == 0;
      if (same_key(key, d.tag_key) || !skip_value(c, depth + 1)) return false;
    }
  }
  if (payload->flattened() >= 0) return false;
  const Source source = ctx.source;
  ctx.source = Source::buffered;
  const bool ok = read_members_one_pass(*payload, c, depth, false, d.tag_key, alt, ctx);
  ctx.source = source;
  return ok;
}

}  // namespace

bool read_members_one_pass(const RecordDesc& d, Cursor& c, unsigned depth, bool first,
                           std::string_view stop_key, void* dst, ReadCtx& ctx) {
  std::uint64_t seen = 0;
  std::string_view key;
  std::size_t next = 0;  // the field after the last one read: writers list keys in field order
  for (;; first = false) {
    const int more = c.member_start(first);
    if (more < 0) return false;
    if (more == 0) break;
    const int i = member_field(d, c, next, key);
    if (i == -2) return false;
    if (!stop_key.empty() && same_key(key, stop_key)) return false;
    next = static_cast<std::size_t>(i + 1);
    if (i < 0) {
      if (d.deny_unknown || ctx.deny_unknown) return false;
      if (!skip_value(c, depth + 1)) return false;  // an unknown member is still read through
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return false;  // a duplicate field
    seen |= bit;
    const FieldDesc& f = d.fields[static_cast<std::size_t>(i)];
    if (!read_one_pass(*f.ops, c, depth + 1, member(dst, f), ctx)) return false;
  }
  for (std::size_t i = 0; i < d.fields.size(); ++i)
    if (!(seen & (std::uint64_t{1} << i)) && !settle_absent(d.fields[i], dst)) return false;
  return true;
}

bool read_one_pass(const Ops& ops, Cursor& c, unsigned depth, void* dst, ReadCtx& ctx) {
  const int first = c.peek_value();
  switch (ops.shape) {
    case Shape::record: {
      const auto& d = *static_cast<const RecordDesc*>(ops.desc);
      // A flattened part reads its keys among the owner's once the owner has all of them.
      if ((first == '{' || first == '[') && reads_as_record(ops) && d.flattened() < 0) {
        if (depth >= json::kMaxDepth) return false;
        c.advance();
        if (first == '[') return read_elements_one_pass(d, c, depth, dst, ctx);
        return read_members_one_pass(d, c, depth, true, {}, dst, ctx);
      }
      break;
    }
    case Shape::tagged:
      if (first == '{' && reads_as_tagged(ops)) return read_tagged_one_pass(ops, c, depth, dst, ctx);
      break;
    case Shape::optional:
    case Shape::patch:
      if (ops.read != read_optional || first == -1) break;
      // Null resets; anything else is read into what the table's emplace makes.
      if (first != 'n') return read_one_pass(*ops.inner, c, depth, ops.emplace(dst), ctx);
      if (!c.literal("null")) break;
      ops.reset(dst);
      return true;
    case Shape::list:
      if (first == '[' && ops.read == read_list) return read_list_one_pass(ops, c, depth, dst, ctx);
      break;
    case Shape::scalar:
    case Shape::enumeration:
      if (first == '"') return read_string_scalar(ops, c, dst, ctx);
      if (ops.from_bool && (first == 't' || first == 'f')) {
        if (!c.literal(first == 't' ? "true" : "false")) break;
        return ops.from_bool(first == 't', dst);
      }
      if (ops.from_unsigned && first >= '0' && first <= '9') {
        std::uint64_t u = 0;
        if (c.short_unsigned(u)) return ops.from_unsigned(u, dst);
      }
      break;
    default: break;
  }
  return read_tree(ops, c, depth, dst, ctx);
}

}  // namespace wendro::rec
