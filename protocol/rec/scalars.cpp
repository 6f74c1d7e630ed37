// Ops tables of the scalar value kinds: what each accepts and the texts of its refusals.
// Numbers here; texts, identifiers and dates in scalar_texts.cpp, bytes and arbitrary values
// in scalar_bytes.cpp.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "protocol/rec/context.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/scalar_access.hpp"
#include "util/json/text_forms.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {
namespace {

using scalar_detail::as;
using scalar_detail::equal_plain;

// Appends v in decimal. Digits come out lowest first and are then copied backwards: 305 fills buf
// with 5, 0, 3 and appends 305.
void append_u128(std::string& out, u128 v) {
  // The largest 128-bit value has 39 digits, so 40 chars hold them all.
  char buf[40];
  int n = 0;
  // The test stands at the end so that 0 still yields one digit.
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

// ---- integers ----
// Reads an integer node into [min, max]; the refusal names `expecting` ("u16", "i64" ...).
bool read_integer(const json::Value& v, std::int64_t min, std::uint64_t max, std::string_view expecting,
                  ReadCtx& ctx, std::uint64_t& u, std::int64_t& s, bool& negative) {
  // An accepted node sets either u with negative = false or s with negative = true, so the caller
  // must look at negative to know which holds the value. A number out of range is an
  // invalid_value, another kind an invalid_type. Into u8, 300 is refused as above 255.
  if (v.is_unsigned()) {
    u = v.as_unsigned();
    negative = false;
    if (u > max) return ctx.fail(invalid_value(v, expecting), v);
    return true;
  }
  // For unsigned targets min is 0, so -1 stops here and never reaches a cast.
  if (v.is_signed()) {
    s = v.as_signed();
    negative = true;
    if (s < min) return ctx.fail(invalid_value(v, expecting), v);
    return true;
  }
  // A node held as a float ends here too, even if its value is whole.
  return ctx.fail(invalid_type(v, expecting), v);
}

// Shared by the fixed-width integer kinds. The limits of T go in as 64-bit numbers: i32 gives
// -2147483648 and 2147483647, u64 gives 0 and 18446744073709551615.
template <class T>
bool read_int(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  std::uint64_t u = 0;
  std::int64_t s = 0;
  bool negative = false;
  if (!read_integer(v, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                    static_cast<std::uint64_t>(std::numeric_limits<T>::max()), self.expecting, ctx, u, s, negative))
    return false;
  as<T>(dst) = negative ? static_cast<T>(s) : static_cast<T>(u);
  return true;
}
template <class T>
void write_int(const Ops&, const void* src, json::Writer& w) {
  // The writer call is picked at compile time, so each T keeps its full range: a u64 above the i64
  // maximum never passes through a signed type.
  if constexpr (std::is_signed_v<T>)
    w.signed_int(as<T>(src));
  else
    w.unsigned_int(as<T>(src));
}
template <class T>
void debug_int(const Ops&, const void* src, DebugOut& out) {
  fmt::format_to(std::back_inserter(out.out), "{}", as<T>(src));
}
// A non-negative integer of the text into T: as read_int, which refuses one above T's maximum.
inline bool at_most(std::uint64_t u, std::uint64_t max) { return u <= max; }
template <class T>
bool unsigned_into(std::uint64_t u, void* dst) {
  // The limit is widened to 64 bits and u is compared before it is narrowed. For i32, 2147483648
  // returns false and dst stays unchanged.
  if (!at_most(u, std::numeric_limits<T>::max())) return false;
  as<T>(dst) = static_cast<T>(u);
  return true;
}
template <class T>
constexpr Ops int_ops(std::string_view name) {
  // name becomes self.expecting, the type name that read_int puts in a refusal, so it must match
  // T.
  return Ops{.shape = Shape::scalar, .expecting = name, .read = read_int<T>, .write = write_int<T>,
             .debug = debug_int<T>, .equal = equal_plain<T>, .from_unsigned = unsigned_into<T>};
}

}  // namespace

// ByteList and read_identifier also read their single bytes through this table, so a change of
// range or wording shows there as well.
const Ops& OpsFor<std::uint8_t>::get() {
  static const Ops ops = int_ops<std::uint8_t>("u8");
  return ops;
}
const Ops& OpsFor<std::uint16_t>::get() {
  static const Ops ops = int_ops<std::uint16_t>("u16");
  return ops;
}
const Ops& OpsFor<std::uint32_t>::get() {
  static const Ops ops = int_ops<std::uint32_t>("u32");
  return ops;
}
const Ops& OpsFor<std::uint64_t>::get() {
  static const Ops ops = int_ops<std::uint64_t>("u64");
  return ops;
}
const Ops& OpsFor<std::int32_t>::get() {
  static const Ops ops = int_ops<std::int32_t>("i32");
  return ops;
}
const Ops& OpsFor<std::int64_t>::get() {
  static const Ops ops = int_ops<std::int64_t>("i64");
  return ops;
}
const Ops& OpsFor<Usize>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "usize",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        std::uint64_t u = 0;
        std::int64_t s = 0;
        bool negative = false;
        // The maximum follows the platform: 4294967295 where size_t has 32 bits, the full u64
        // range where it has 64.
        if (!read_integer(v, 0, std::numeric_limits<std::size_t>::max(), self.expecting, ctx, u, s, negative))
          return false;
        as<Usize>(dst) = Usize(u);
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.unsigned_int(as<Usize>(src).value); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += std::to_string(as<Usize>(src).value); },
      .equal = equal_plain<Usize>,
      .from_unsigned = [](std::uint64_t u, void* dst) {
        if (!at_most(u, std::numeric_limits<std::size_t>::max())) return false;
        as<Usize>(dst) = Usize(u);
        return true;
      },
  };
  return ops;
}
// Reading and from_unsigned reach only up to 18446744073709551615, since they take 64-bit
// integers; writing prints all 128 bits.
const Ops& OpsFor<u128>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "u128",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        std::uint64_t u = 0;
        std::int64_t s = 0;
        bool negative = false;
        if (!read_integer(v, 0, std::numeric_limits<std::uint64_t>::max(), self.expecting, ctx, u, s, negative))
          return false;
        as<u128>(dst) = u;
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) {
        std::string text;
        append_u128(text, as<u128>(src));
        w.raw(text);
      },
      .debug = [](const Ops&, const void* src, DebugOut& out) { append_u128(out.out, as<u128>(src)); },
      .equal = equal_plain<u128>,
      .from_unsigned = [](std::uint64_t u, void* dst) {
        as<u128>(dst) = u;
        return true;
      },
  };
  return ops;
}

// ---- floats ----
namespace {
// Accepts the three number kinds and leaves out unchanged on a refusal. Integers above 2^53 may
// round: 9007199254740993 becomes 9007199254740992.
bool read_number(const Ops& self, const json::Value& v, double& out, ReadCtx& ctx) {
  if (v.is_float())
    out = v.as_float();
  else if (v.is_unsigned())
    out = static_cast<double>(v.as_unsigned());
  else if (v.is_signed())
    out = static_cast<double>(v.as_signed());
  else
    return ctx.fail(invalid_type(v, self.expecting), v);
  return true;
}
}  // namespace

const Ops& OpsFor<double>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "f64",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        return read_number(self, v, as<double>(dst), ctx);
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.floating(as<double>(src)); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { json::append_debug_float(out.out, as<double>(src)); },
      .equal = equal_plain<double>,
      .from_unsigned = [](std::uint64_t u, void* dst) {
        as<double>(dst) = static_cast<double>(u);
        return true;
      },
  };
  return ops;
}
const Ops& OpsFor<float>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "f32",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        // Read into a local double first, so dst is not touched when the node is refused. The
        // narrowing may round: 16777217 becomes 16777216.
        double d = 0;
        if (!read_number(self, v, d, ctx)) return false;
        as<float>(dst) = static_cast<float>(d);
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.floating32(as<float>(src)); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += json::debug_float32(as<float>(src)); },
      .equal = equal_plain<float>,
      .from_unsigned = [](std::uint64_t u, void* dst) {
        // Goes through double as read does, so both routes round the same integer to the same
        // float.
        as<float>(dst) = static_cast<float>(static_cast<double>(u));
        return true;
      },
  };
  return ops;
}

}  // namespace wendro::rec
