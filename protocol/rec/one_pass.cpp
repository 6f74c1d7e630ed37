// Reading declared values straight from the reader's events, without a tree of the whole text.
//
// The buffered readers (record.cpp, containers.cpp, scalars.cpp) stay the authority: this
// reader only takes the paths on which it gives exactly their result, and gives up on the
// first refusal or syntax error so that the caller reads the text again the buffered way.
// Errors, their order and their positions are therefore always the buffered readers' own.

#include <string>

#include "protocol/rec/engine.hpp"
#include "protocol/rec/ops.hpp"
#include "util/json/parser.hpp"

namespace wendro::rec {
namespace {

// The value read as a tree of its own (with its offsets in the whole text) and handed to the
// kind's buffered reader: the kinds whose reading needs the whole value first.
bool read_tree(const Ops& ops, json::Parser& p, unsigned depth, void* dst, ReadCtx& ctx) {
  auto v = p.parse_value(depth);
  return v && ops.read(ops, *v, dst, ctx);
}

// A string scalar (text, identifier, time, enumeration name) read into a value kept for reuse,
// so that its reader sees a value without one allocation per string.
bool read_string_scalar(const Ops& ops, json::Parser& p, void* dst, ReadCtx& ctx) {
  thread_local json::Value scratch{std::string()};
  std::string& text = scratch.as_string();
  if (!p.parse_string_into(text)) return false;
  scratch.set_end(p.offset());
  const bool ok = ops.read(ops, scratch, dst, ctx);
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  if (text.capacity() > kKeptCapacity) std::string().swap(text);  // a long text is not kept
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

}  // namespace

bool read_members_one_pass(const RecordDesc& d, json::Parser& p, unsigned depth, bool first,
                           std::string_view stop_key, void* dst, ReadCtx& ctx) {
  std::uint64_t seen = 0;
  std::string key;
  std::uint32_t key_end = 0;
  std::size_t next = 0;  // the field after the last one read: writers list keys in field order
  for (;; first = false) {
    auto more = p.next_member(first, key, key_end);
    if (!more) return false;
    if (!*more) break;
    if (!stop_key.empty() && key == stop_key) return false;
    // Keys and aliases are unique, so a match of the expected field is the index's answer.
    const bool expected = next < d.fields.size() && !d.fields[next].flatten && d.fields[next].key == key;
    const int i = expected ? static_cast<int>(next) : d.index.find(key);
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
      if (c == '{' && reads_as_record(ops) && d.flattened() < 0) {
        if (depth >= json::kMaxDepth) return false;
        p.advance();
        return read_members_one_pass(d, p, depth, true, {}, dst, ctx);
      }
      break;
    }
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
