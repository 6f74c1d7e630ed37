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

#include "protocol/rec/engine.hpp"
#include "protocol/rec/ops.hpp"
#include "util/json/parser.hpp"

namespace wendro::rec {
namespace {

// The value read as a tree of its own (with its offsets in the whole text) and handed to the
// kind's buffered reader: the kinds whose reading needs the whole value first.
bool read_tree(const Ops& ops, json::Parser& p, unsigned depth, void* dst, ReadCtx& ctx) {
  json::Value v;
  return p.parse_value_into(v, depth) && ops.read(ops, v, dst, ctx);
}

// A string scalar (text, identifier, time, enumeration name): from a view of the text where
// the kind reads one, otherwise through a value kept for reuse, so that its reader sees a value
// without one allocation per string. (A hand-made table that replaces a string kind's `read`
// must clear `from_text` too, or this path would bypass its reader.)
bool read_string_scalar(const Ops& ops, json::Parser& p, void* dst, ReadCtx& ctx) {
  constexpr std::size_t kKeptCapacity = 64 * 1024;  // a longer text's buffer is not kept
  if (ops.from_text && !ctx.hooks) {
    thread_local std::string scratch;  // a string with escapes, decoded
    auto text = p.parse_string_view(scratch);
    const bool ok = text && ops.from_text(ops, *text, dst);
    if (scratch.capacity() > kKeptCapacity) std::string().swap(scratch);
    return ok;
  }
  thread_local json::Value value{std::string()};
  std::string& text = value.as_string();
  if (!p.parse_string_into(text)) return false;
  value.set_end(p.offset());
  const bool ok = ops.read(ops, value, dst, ctx);
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
  return ok;
}

bool read_list_one_pass(const Ops& self, json::Parser& p, unsigned depth, void* dst, ReadCtx& ctx) {
  if (depth >= json::kMaxDepth) return false;  // the tree reader's "recursion limit exceeded"
  p.advance();                                 // '['
  const Ops& elem = *self.inner;
  for (bool first = true;; first = false) {
    auto more = p.next_element(first);
    if (!more) return false;
    if (!*more) return true;
    if (!read_one_pass(elem, p, depth + 1, self.emplace(dst), ctx)) return false;
  }
}

// The field with this key (or alias), or -1. Writers list keys in field order, leaving some
// out, so the fields from `next` on are tried first; keys and aliases are unique, so a match
// there is the index's answer.
int find_field(const RecordDesc& d, std::string_view key, std::size_t next) {
  constexpr std::size_t kLookAhead = 8;
  const std::size_t stop = std::min(d.fields.size(), next + kLookAhead);
  for (std::size_t i = next; i < stop; ++i)
    if (!d.fields[i].flatten && same_key(d.fields[i].key, key)) return static_cast<int>(i);
  return d.index.find(key);
}

// The array form of a record whose '[' is consumed: the fields' values in declaration order.
bool read_elements_one_pass(const RecordDesc& d, json::Parser& p, unsigned depth, void* dst, ReadCtx& ctx) {
  std::size_t i = 0;
  for (bool first = true;; first = false, ++i) {
    auto more = p.next_element(first);
    if (!more) return false;
    if (!*more) break;
    if (i == d.fields.size()) return false;  // surplus elements are refused
    const FieldDesc& f = d.fields[i];
    if (!read_one_pass(*f.ops, p, depth + 1, member(dst, f), ctx)) return false;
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
bool read_tagged_one_pass(const Ops& ops, json::Parser& p, unsigned depth, void* dst, ReadCtx& ctx) {
  const auto& d = *static_cast<const TaggedDesc*>(ops.desc);
  if (depth >= json::kMaxDepth) return false;
  const std::uint32_t start = p.offset();
  p.advance();  // '{'
  std::string scratch;
  std::string_view key;
  std::uint32_t key_end = 0;
  auto more = p.next_member_view(true, scratch, key, key_end);
  if (!more) return false;
  p.skip_whitespace();
  if (!*more || !same_key(key, d.tag_key) || p.peek() != '"') {
    p.seek(start);
    return read_tree(ops, p, depth, dst, ctx);
  }
  auto tag = p.parse_string_view(scratch);
  if (!tag) return false;
  const int chosen = d.find(*tag);
  if (chosen < 0) return false;
  void* alt = d.emplace(dst, static_cast<std::size_t>(chosen));
  const RecordDesc* payload = d.variants[static_cast<std::size_t>(chosen)].payload;
  if (!payload) {
    // A unit variant ignores what else stands beside its tag, unless it is the tag again.
    for (;;) {
      more = p.next_member_view(false, scratch, key, key_end);
      if (!more) return false;
      if (!*more) return true;
      if (same_key(key, d.tag_key) || !p.parse_value(depth + 1)) return false;
    }
  }
  if (payload->flattened() >= 0) return false;
  const Source source = ctx.source;
  ctx.source = Source::buffered;
  const bool ok = read_members_one_pass(*payload, p, depth, false, d.tag_key, alt, ctx);
  ctx.source = source;
  return ok;
}

}  // namespace

bool read_members_one_pass(const RecordDesc& d, json::Parser& p, unsigned depth, bool first,
                           std::string_view stop_key, void* dst, ReadCtx& ctx) {
  std::uint64_t seen = 0;
  std::string scratch;  // a key with escapes, decoded
  std::string_view key;
  std::uint32_t key_end = 0;
  std::size_t next = 0;  // the field after the last one read: writers list keys in field order
  for (;; first = false) {
    auto more = p.next_member_view(first, scratch, key, key_end);
    if (!more) return false;
    if (!*more) break;
    if (!stop_key.empty() && same_key(key, stop_key)) return false;
    const int i = find_field(d, key, next);
    next = static_cast<std::size_t>(i + 1);
    if (i < 0) {
      if (d.deny_unknown || ctx.deny_unknown) return false;
      if (!p.parse_value(depth + 1)) return false;  // an unknown member is still read through
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return false;  // a duplicate field
    seen |= bit;
    const FieldDesc& f = d.fields[static_cast<std::size_t>(i)];
    if (!read_one_pass(*f.ops, p, depth + 1, member(dst, f), ctx)) return false;
  }
  for (std::size_t i = 0; i < d.fields.size(); ++i)
    if (!(seen & (std::uint64_t{1} << i)) && !settle_absent(d.fields[i], dst)) return false;
  return true;
}

bool read_one_pass(const Ops& ops, json::Parser& p, unsigned depth, void* dst, ReadCtx& ctx) {
  p.skip_whitespace();
  const int c = p.peek();
  switch (ops.shape) {
    case Shape::record: {
      const auto& d = *static_cast<const RecordDesc*>(ops.desc);
      // A flattened part reads its keys among the owner's once the owner has all of them.
      if ((c == '{' || c == '[') && reads_as_record(ops) && d.flattened() < 0) {
        if (depth >= json::kMaxDepth) return false;
        p.advance();
        if (c == '[') return read_elements_one_pass(d, p, depth, dst, ctx);
        return read_members_one_pass(d, p, depth, true, {}, dst, ctx);
      }
      break;
    }
    case Shape::tagged:
      if (c == '{' && reads_as_tagged(ops)) return read_tagged_one_pass(ops, p, depth, dst, ctx);
      break;
    case Shape::optional:
    case Shape::patch:
      // Null resets; anything else is read into what the table's emplace makes.
      if (c != 'n' && c != -1 && ops.read == read_optional) return read_one_pass(*ops.inner, p, depth, ops.emplace(dst), ctx);
      break;
    case Shape::list:
      if (c == '[' && ops.read == read_list) return read_list_one_pass(ops, p, depth, dst, ctx);
      break;
    case Shape::scalar:
    case Shape::enumeration:
      if (c == '"') return read_string_scalar(ops, p, dst, ctx);
      break;
    default: break;
  }
  return read_tree(ops, p, depth, dst, ctx);
}

}  // namespace wendro::rec
