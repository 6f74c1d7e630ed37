// Ops tables of the scalar value kinds: what each accepts and the texts of its refusals.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "protocol/rec/context.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/path.hpp"
#include "util/base64.hpp"
#include "util/json/text_forms.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::rec {
namespace {

template <class T>
const T& as(const void* p) {
  return *static_cast<const T*>(p);
}
template <class T>
T& as(void* p) {
  return *static_cast<T*>(p);
}

template <class T>
bool equal_plain(const Ops&, const void* a, const void* b) {
  return as<T>(a) == as<T>(b);
}

// A parse result stored into `dst` when it holds a value.
template <class T>
bool parsed_into(Result<T> parsed, void* dst) {
  if (!parsed) return false;
  as<T>(dst) = *parsed;
  return true;
}

void append_u128(std::string& out, u128 v) {
  char buf[40];
  int n = 0;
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
  if (v.is_unsigned()) {
    u = v.as_unsigned();
    negative = false;
    if (u > max) return ctx.fail(invalid_value(v, expecting), v);
    return true;
  }
  if (v.is_signed()) {
    s = v.as_signed();
    negative = true;
    if (s < min) return ctx.fail(invalid_value(v, expecting), v);
    return true;
  }
  return ctx.fail(invalid_type(v, expecting), v);
}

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
  if (!at_most(u, std::numeric_limits<T>::max())) return false;
  as<T>(dst) = static_cast<T>(u);
  return true;
}
template <class T>
constexpr Ops int_ops(std::string_view name) {
  return Ops{.shape = Shape::scalar, .expecting = name, .read = read_int<T>, .write = write_int<T>,
             .debug = debug_int<T>, .equal = equal_plain<T>, .from_unsigned = unsigned_into<T>};
}

}  // namespace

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
        double d = 0;
        if (!read_number(self, v, d, ctx)) return false;
        as<float>(dst) = static_cast<float>(d);
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.floating32(as<float>(src)); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += json::debug_float32(as<float>(src)); },
      .equal = equal_plain<float>,
      .from_unsigned = [](std::uint64_t u, void* dst) {
        as<float>(dst) = static_cast<float>(static_cast<double>(u));
        return true;
      },
  };
  return ops;
}

// ---- booleans and texts ----
const Ops& OpsFor<bool>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a boolean",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_bool()) return ctx.fail(invalid_type(v, self.expecting), v);
        as<bool>(dst) = v.as_bool();
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.boolean(as<bool>(src)); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += as<bool>(src) ? "true" : "false"; },
      .is_empty = [](const void* src) { return !as<bool>(src); },
      .equal = equal_plain<bool>,
      .from_bool = [](bool b, void* dst) {
        as<bool>(dst) = b;
        return true;
      },
  };
  return ops;
}

const Ops& OpsFor<std::string>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a string",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        as<std::string>(dst) = v.as_string();
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.string(as<std::string>(src)); },
      .from_text = [](const Ops&, std::string_view text, void* dst) {
        as<std::string>(dst) = text;
        return true;
      },
      .debug = [](const Ops&, const void* src, DebugOut& out) { json::append_debug_string(out.out, as<std::string>(src)); },
      .is_empty = [](const void* src) { return as<std::string>(src).empty(); },
      .equal = equal_plain<std::string>,
  };
  return ops;
}

const Ops& OpsFor<std::filesystem::path>::get() {
  using Path = std::filesystem::path;
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "path string",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        as<Path>(dst) = Path(v.as_string());
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) {
        const std::string& text = as<Path>(src).native();
        if (!text::is_valid_utf8(text)) {
          w.fail("path contains invalid UTF-8 characters");
          w.null();
          return;
        }
        w.string(text);
      },
      .from_text = [](const Ops&, std::string_view text, void* dst) {
        as<Path>(dst) = Path(text);
        return true;
      },
      .debug = [](const Ops&, const void* src, DebugOut& out) { json::append_debug_string(out.out, as<Path>(src).native()); },
      .is_empty = [](const void* src) { return as<Path>(src).empty(); },
      .equal = equal_plain<Path>,
  };
  return ops;
}

// ---- identifiers, instants, dates ----
const Ops& OpsFor<Uuid>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a formatted UUID string",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (ctx.hooks && ctx.hooks->read_uuid) return ctx.hooks->read_uuid(self, v, dst, ctx);
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        auto id = Uuid::parse(v.as_string());
        if (!id) return ctx.fail("UUID parsing failed: " + id.error().message(), v);
        as<Uuid>(dst) = *id;
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) {
        char text[Uuid::kTextSize];
        w.plain_string(std::string_view(text, as<Uuid>(src).format(text)));
      },
      .from_text = [](const Ops&, std::string_view text, void* dst) { return parsed_into(Uuid::parse(text), dst); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { as<Uuid>(src).append_to(out.out); },
      .equal = equal_plain<Uuid>,
  };
  return ops;
}

const Ops& OpsFor<Timestamp>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "an RFC 3339 formatted date and time string",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        auto t = Timestamp::parse_rfc3339(v.as_string());
        if (!t) return ctx.fail(t.error().message(), v);
        as<Timestamp>(dst) = *t;
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) {
        char text[Timestamp::kMaxRfc3339];
        w.plain_string(std::string_view(text, as<Timestamp>(src).format_rfc3339(text)));
      },
      .from_text = [](const Ops&, std::string_view text, void* dst) {
        return parsed_into(Timestamp::parse_rfc3339(text), dst);
      },
      .debug = [](const Ops&, const void* src, DebugOut& out) { as<Timestamp>(src).append_rfc3339(out.out); },
      .equal = equal_plain<Timestamp>,
  };
  return ops;
}

const Ops& OpsFor<CalendarDate>::get() {
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a formatted date string",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        auto d = CalendarDate::parse(v.as_string());
        if (!d) return ctx.fail(d.error().message(), v);
        as<CalendarDate>(dst) = *d;
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.string(as<CalendarDate>(src).to_string()); },
      .from_text = [](const Ops&, std::string_view text, void* dst) { return parsed_into(CalendarDate::parse(text), dst); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += as<CalendarDate>(src).to_string(); },
      .equal = equal_plain<CalendarDate>,
  };
  return ops;
}

// ---- bytes and arbitrary values ----
namespace {
void debug_bytes(const std::vector<std::uint8_t>& bytes, DebugOut& out) {
  out.out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.out += ", ";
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

const Ops& OpsFor<AnyJson>::get() {
  static const Ops ops{
      .shape = Shape::any,
      .expecting = "any valid JSON value",
      .read = [](const Ops&, const json::Value& v, void* dst, ReadCtx&) {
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
