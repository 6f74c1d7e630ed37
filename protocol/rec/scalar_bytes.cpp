// Ops tables of byte strings and arbitrary JSON values.

#include "protocol/rec/context.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/scalar_access.hpp"
#include "util/base64.hpp"
#include "util/json/text_forms.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {

using scalar_detail::as;
using scalar_detail::equal_plain;

// ---- bytes and arbitrary values ----
namespace {
// Prints the bytes as a decimal list: 1 and 255 give [1, 255], and no bytes give []. Both byte
// types share it, so Base64Bytes shows numbers in debug output, not its base64 text.
void debug_bytes(const std::vector<std::uint8_t>& bytes, DebugOut& out) {
  out.out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.out += ", ";
    // std::to_string takes the byte as an int, so 65 prints as 65 and not as the letter A.
    out.out += std::to_string(bytes[i]);
  }
  out.out += ']';
}
}  // namespace

const Ops& OpsFor<Base64Bytes>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a string",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        auto bytes = base64::decode(v.as_string());
        if (!bytes) return ctx.fail(bytes.error().message(), v);
        // dst changes only after the whole text has decoded; a refusal leaves the bytes it held.
        as<Base64Bytes>(dst).bytes = std::move(*bytes);
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.string(base64::encode(as<Base64Bytes>(src).bytes)); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { debug_bytes(as<Base64Bytes>(src).bytes, out); },
      .is_empty = [](const void* src) { return as<Base64Bytes>(src).bytes.empty(); },
      .equal = equal_plain<Base64Bytes>,
  };
  return ops;
}

const Ops& OpsFor<ByteList>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a sequence",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_array()) return ctx.fail(invalid_type(v, self.expecting), v);
        auto& bytes = as<ByteList>(dst).bytes;
        bytes.reserve(v.as_array().size());
        // Each element goes through the table of u8, so 256 or -1 is refused with that table's
        // wording, and the refusal is placed at the element and not at the array.
        const Ops& u8 = ops_of<std::uint8_t>();
        for (const json::Value& e : v.as_array()) {
          std::uint8_t b = 0;
          if (!u8.read(u8, e, &b, ctx)) return false;
          bytes.push_back(b);
        }
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) {
        w.begin_array();
        for (std::uint8_t b : as<ByteList>(src).bytes) w.unsigned_int(b);
        w.end_array();
      },
      .debug = [](const Ops&, const void* src, DebugOut& out) { debug_bytes(as<ByteList>(src).bytes, out); },
      .is_empty = [](const void* src) { return as<ByteList>(src).bytes.empty(); },
      .equal = equal_plain<ByteList>,
  };
  return ops;
}

// Takes each JSON kind, null included, so read has no refusal and leaves its ReadCtx unnamed.
const Ops& OpsFor<AnyJson>::get() {
  static const Ops ops{
      .shape = Shape::any,
      .expecting = "any valid JSON value",
      .read = [](const Ops&, const json::Value& v, void* dst, ReadCtx&) {
        // v is const and normalise works in place, so a copy is what gets sorted. {"b":1,"a":2} is
        // held as {"a":2,"b":1}, which lets two values that differ only in key order compare
        // equal.
        json::Value copy = v;
        json::normalise(copy);
        as<AnyJson>(dst).value = std::move(copy);
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.value(as<AnyJson>(src).value); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += json::to_compact(as<AnyJson>(src).value); },
      .equal = equal_plain<AnyJson>,
  };
  return ops;
}

}  // namespace wendro::rec
