// The entry points behind rec.hpp: reading modes, output forms, debug text.

#include "protocol/rec/rec.hpp"

#include <algorithm>

#include "protocol/rec/cursor.hpp"
#include "protocol/rec/engine.hpp"

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {

Result<void> read_erased(const Ops& ops, const json::Value& v, void* dst, Source source) {
  ReadCtx ctx;
  ctx.source = source;
  if (ops.read(ops, v, dst, ctx)) return {};
  Error e(std::move(ctx.error));
  return std::unexpected(std::move(e));
}

Result<void> read_text_erased(const Ops& ops, std::string_view text, void* dst) {
  // The whole text is parsed first, so a syntax error anywhere wins over a data error.
  auto doc = json::parse(text);
  if (!doc) return fail(json::describe(text, doc.error()));
  ReadCtx ctx;
  ctx.source = Source::text;
  ctx.text = text;
  if (ops.read(ops, *doc, dst, ctx)) return {};
  if (ctx.unplaced) return fail(std::move(ctx.error));
  const std::uint32_t at = ctx.at == json::kNoOffset ? static_cast<std::uint32_t>(text.size()) : ctx.at;
  return fail(ctx.error + json::position_suffix(text, at));
}

bool read_text_one_pass(const Ops& ops, std::string_view text, void* dst) {
  json::Parser p(text);
  Cursor c(p);
  ReadCtx ctx;
  ctx.source = Source::text;
  ctx.text = text;
  return read_one_pass(ops, c, 0, dst, ctx) && c.at_end();
}

void write_erased(const Ops& ops, const void* src, json::Writer& w) { ops.write(ops, src, w); }

std::string to_json_erased(const Ops& ops, const void* src) {
  // Texts written one after another are mostly of one kind: room for the last one's size
  // (up to a bound, so that one long text does not make every later one hold spare memory).
  constexpr std::size_t kMaxReserve = 4096;
  thread_local std::size_t last_size = 0;
  json::Writer w;
  w.reserve(std::min(last_size, kMaxReserve));
  ops.write(ops, src, w);
  last_size = w.str().size();
  return w.take();
}

Result<std::string> try_to_json_erased(const Ops& ops, const void* src) {
  json::Writer w;
  ops.write(ops, src, w);
  if (!w.failure().empty()) return fail(w.failure());
  return w.take();
}

json::Value to_value_erased(const Ops& ops, const void* src) {
  // Written, then read back: the value then holds exactly what the JSON form holds.
  auto v = json::parse(to_json_erased(ops, src));
  if (!v) return json::Value();
  json::normalise(*v);
  return std::move(*v);
}

std::string to_canonical_erased(const Ops& ops, const void* src) { return json::to_canonical(to_value_erased(ops, src)); }

std::string to_pretty_erased(const Ops& ops, const void* src) {
  json::Writer w(true);
  ops.write(ops, src, w);
  return w.take();
}

std::string debug_erased(const Ops& ops, const void* src, bool expanded) {
  DebugOut out;
  out.pretty = expanded;
  ops.debug(ops, src, out);
  return std::move(out.out);
}

}  // namespace wendro::rec
