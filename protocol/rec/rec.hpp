#pragma once
// Reading, writing and printing declared types. Every function is a thin template over the
// engine's type-erased algorithms.
//
//   rec::read<T>(value)        a value inside a payload (no positions on refusals)
//   rec::read_text<T>(text)    a whole text (stored rows, files, replies): every refusal ends
//                              with " at line L column C"
//   rec::to_json(x)            compact JSON, declaration order, the write rules applied
//   rec::try_to_json(x)        the same, or the failure of a value without a JSON form (a path
//                              that is not UTF-8, which to_json writes as null)
//   rec::to_value(x)           the in-memory value (objects sorted, left-out keys absent)
//   rec::to_canonical(x)       sorted at every depth, compact
//   rec::to_pretty(x)          two spaces per level, declaration order
//   rec::debug(x[, expanded])  the debug form; rec::dbg(x) formats with fmt ("{}" / "{:#}")

#include <string>
#include <string_view>

#include "protocol/rec/context.hpp"
#include "protocol/rec/ops.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::json {
class Writer;
}

namespace wendro::rec {

Result<void> read_erased(const Ops& ops, const json::Value& v, void* dst, Source source = Source::buffered);
Result<void> read_text_erased(const Ops& ops, std::string_view text, void* dst);
// The same read in one pass over the text, for texts that read without a refusal: false on
// any refusal, with `dst` then partly written (read_text_erased into a fresh value gives the
// refusal).
bool read_text_one_pass(const Ops& ops, std::string_view text, void* dst);
void write_erased(const Ops& ops, const void* src, json::Writer& w);
std::string to_json_erased(const Ops& ops, const void* src);
Result<std::string> try_to_json_erased(const Ops& ops, const void* src);
json::Value to_value_erased(const Ops& ops, const void* src);
std::string to_canonical_erased(const Ops& ops, const void* src);
std::string to_pretty_erased(const Ops& ops, const void* src);
std::string debug_erased(const Ops& ops, const void* src, bool expanded);

template <class T>
Result<T> read(const json::Value& v) {
  T out{};
  if (auto r = read_erased(ops_of<T>(), v, &out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class T>
Result<T> read_text(std::string_view text) {
  // One result object, returned by every path, so that it is built in the caller's place.
  Result<T> out(std::in_place);
  if (!read_text_one_pass(ops_of<T>(), text, &*out)) {
    *out = T{};
    if (auto r = read_text_erased(ops_of<T>(), text, &*out); !r) out = std::unexpected(std::move(r.error()));
  }
  return out;
}

// Reads with a caller's context: the configuration reader sets Source::toml and, on failure,
// finds the refusal in ctx.error, the failing node's offset in ctx.at and the keys from the
// failing field outwards in ctx.key_path.
template <class T>
Result<T> read_with(const json::Value& v, ReadCtx& ctx) {
  T out{};
  const Ops& ops = ops_of<T>();
  if (!ops.read(ops, v, &out, ctx)) return fail(ctx.error);
  return out;
}

template <class T>
void write(const T& x, json::Writer& w) {
  write_erased(ops_of<T>(), &x, w);
}
template <class T>
std::string to_json(const T& x) {
  return to_json_erased(ops_of<T>(), &x);
}
template <class T>
Result<std::string> try_to_json(const T& x) {
  return try_to_json_erased(ops_of<T>(), &x);
}
template <class T>
json::Value to_value(const T& x) {
  return to_value_erased(ops_of<T>(), &x);
}
template <class T>
std::string to_canonical(const T& x) {
  return to_canonical_erased(ops_of<T>(), &x);
}
template <class T>
std::string to_pretty(const T& x) {
  return to_pretty_erased(ops_of<T>(), &x);
}
template <class T>
std::string debug(const T& x, bool expanded = false) {
  return debug_erased(ops_of<T>(), &x, expanded);
}

// Wraps a value for fmt: fmt::format("{}", rec::dbg(x)) or "{:#}" for the expanded form
// (include protocol/rec/format.hpp).
template <class T>
struct Dbg {
  const T& value;
};
template <class T>
Dbg<T> dbg(const T& x) {
  return Dbg<T>{x};
}

}  // namespace wendro::rec
