// Ops tables of booleans, texts, paths, identifiers, instants and dates.

#include "protocol/rec/context.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/path.hpp"
#include "protocol/rec/scalar_access.hpp"
#include "util/json/text_forms.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::rec {

using scalar_detail::as;
using scalar_detail::equal_plain;
using scalar_detail::parsed_into;

// ---- booleans and texts ----
const Ops& OpsFor<bool>::get() {
  // The table is built on the first call and lives until the program ends, so callers may keep the
  // reference. The other get() functions here work the same way.
  static const Ops ops{
      .shape = Shape::scalar,
      .expecting = "a boolean",
      .read = [](const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
        // No conversion from other kinds: 0, 1 and the text "true" are all refused.
        if (!v.is_bool()) return ctx.fail(invalid_type(v, self.expecting), v);
        as<bool>(dst) = v.as_bool();
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) { w.boolean(as<bool>(src)); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { out.out += as<bool>(src) ? "true" : "false"; },
      .is_empty = [](const void* src) { return !as<bool>(src); },
      .equal = equal_plain<bool>,
      .from_bool = [](bool b, void* dst) {
        // from_bool gets a bool already decided by the caller, so it needs no ReadCtx and has
        // nothing to refuse.
        as<bool>(dst) = b;
        return true;
      },
  };
  return ops;
}

// Text is stored and written as it stands, with no UTF-8 check here, unlike the path table below.
// from_text cannot refuse, so an empty text is a value like any other.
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
        // A path can hold arbitrary bytes on POSIX, while JSON text must be UTF-8. The name before
        // :: is looked up among namespaces and types only, so the local variable text does not
        // hide the namespace.
        if (!text::is_valid_utf8(text)) {
          // Writing has no ReadCtx to refuse through, so the error goes to the writer; the null
          // then fills the place of the value.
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
        // The hook must come before the string test: the TOML mode installs read_identifier here,
        // which also takes an array of 16 integers. Without a hook only text is accepted.
        if (ctx.hooks && ctx.hooks->read_uuid) return ctx.hooks->read_uuid(self, v, dst, ctx);
        if (!v.is_string()) return ctx.fail(invalid_type(v, self.expecting), v);
        auto id = Uuid::parse(v.as_string());
        // The parser's message gets a prefix here, and read_identifier repeats the same wording,
        // so a change belongs in both places.
        if (!id) return ctx.fail("UUID parsing failed: " + id.error().message(), v);
        as<Uuid>(dst) = *id;
        return true;
      },
      .write = [](const Ops&, const void* src, json::Writer& w) {
        // format returns the length it wrote, which sizes the view, so the buffer needs no
        // terminating zero. The view points into this stack array and must be used before the
        // lambda returns.
        char text[Uuid::kTextSize];
        w.plain_string(std::string_view(text, as<Uuid>(src).format(text)));
      },
      .from_text = [](const Ops&, std::string_view text, void* dst) { return parsed_into(Uuid::parse(text), dst); },
      .debug = [](const Ops&, const void* src, DebugOut& out) { as<Uuid>(src).append_to(out.out); },
      .equal = equal_plain<Uuid>,
  };
  return ops;
}

// An unquoted TOML date-time arrives as a one-member object, not a string, so read refuses it; the
// quoted form is parsed like JSON text.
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
        // from_text reports only success or failure: with no ReadCtx at hand, the parser's message
        // is not passed on.
        return parsed_into(Timestamp::parse_rfc3339(text), dst);
      },
      .debug = [](const Ops&, const void* src, DebugOut& out) { as<Timestamp>(src).append_rfc3339(out.out); },
      .equal = equal_plain<Timestamp>,
  };
  return ops;
}

// Write and debug share to_string(), so the debug text is the date without added quotes.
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

}  // namespace wendro::rec
