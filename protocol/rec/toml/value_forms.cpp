// The value forms that read differently from TOML: choices (a name, or a one-entry table with
// an empty value) and identifiers (text, or an array of 16 integers).

#include <array>
#include <vector>

#include "protocol/rec/desc.hpp"
#include "protocol/rec/errors.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/toml/toml_hooks.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/toml/to_json.hpp"
#include "util/uuid.hpp"

namespace wendro::rec {

// True for an object with one member that has the marker key and a string value, as in
// {"$__toml_private_datetime": "07:32:00"}. A one-entry table such as {"fast": {}} can be a choice
// and must not match.
bool is_datetime_marker(const json::Value& v) {
  if (!v.is_object()) return false;
  const json::Object& o = v.as_object();
  return o.size() == 1 && o[0].key == toml::kDateTimeMarker && o[0].value.is_string();
}

namespace {

// The kind of a value as the choice messages name it.
std::string_view kind_word(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::string: return "string";
    case json::Kind::unsigned_int:
    case json::Kind::signed_int: return "integer";
    case json::Kind::floating: return "float";
    case json::Kind::boolean: return "boolean";
    case json::Kind::array: return "array";
    // A converted date-time is an object too, so it is told apart here to be named as the document
    // shows it.
    case json::Kind::object: return is_datetime_marker(v) ? "datetime" : "table";
    case json::Kind::null: break;
  }
  return "null";
}

// Lists each wire name followed by its non-empty aliases. With key_end the refusal is placed at
// the key, so that span_at can find the key's span; without it, at v.
bool fail_unknown(const EnumDesc& d, std::string_view name, ReadCtx& ctx, const json::Value& v,
                  std::uint32_t key_end = json::kNoOffset) {
  std::vector<std::string_view> names;
  for (const EnumValue& e : d.values) {
    names.push_back(e.wire);
    for (std::string_view a : e.aliases)
      if (!a.empty()) names.push_back(a);
  }
  std::string message = unknown_variant(name, names);
  if (key_end != json::kNoOffset) return ctx.fail_at(std::move(message), key_end);
  return ctx.fail(std::move(message), v);
}

// Takes "fast" or { fast = {} }; an empty array serves as well as an empty table. The table checks
// run from the outside in: entry count, name, then value, so an unknown name is reported before a
// wrong value. dst is set only after they pass.
bool read_choice(const EnumDesc& d, const json::Value& v, void* dst, ReadCtx& ctx) {
  int i = -1;
  if (v.is_string()) {
    i = d.find(v.as_string());
    if (i < 0) return fail_unknown(d, v.as_string(), ctx, v);
  } else if (v.is_object() && !is_datetime_marker(v)) {
    const json::Object& o = v.as_object();
    if (o.empty()) return ctx.fail("wanted exactly 1 element, found 0 elements", v);
    if (o.size() > 1) return ctx.fail("wanted exactly 1 element, more than 1 element", v);
    i = d.find(o[0].key);
    if (i < 0) return fail_unknown(d, o[0].key, ctx, v, o[0].key_end);
    const json::Value& unit = o[0].value;
    if (unit.is_object() && !is_datetime_marker(unit)) {
      if (!unit.as_object().empty()) return ctx.fail("expected empty table", unit);
    } else if (unit.is_array()) {
      if (!unit.as_array().empty()) return ctx.fail("expected empty array", unit);
    } else {
      // Scalars and date-times end here: { fast = 3 } gives "expected table, found integer".
      return ctx.fail(std::string("expected table, found ") + std::string(kind_word(unit)), unit);
    }
  } else {
    return ctx.fail("wanted string or table", v);
  }
  // i is 0 or more here, since both branches return on a failed find.
  d.set(dst, d.values[static_cast<std::size_t>(i)].value);
  return true;
}

bool read_identifier(const Ops& self, const json::Value& v, void* dst, ReadCtx& ctx) {
  if (v.is_string()) {
    auto id = Uuid::parse(v.as_string());
    if (!id) return ctx.fail("UUID parsing failed: " + id.error().message(), v);
    *static_cast<Uuid*>(dst) = *id;
    return true;
  }
  if (!v.is_array()) return ctx.fail(invalid_type(v, self.expecting), v);
  // The array form: the first 16 elements are the bytes; more are not read.
  const json::Array& elems = v.as_array();
  // 15 elements are refused with their count; 17 pass, and the last is ignored.
  if (elems.size() < 16) return ctx.fail(invalid_length(elems.size(), self.expecting), v);
  // Collected locally so that a bad element, such as 256, leaves dst unchanged.
  std::array<std::uint8_t, 16> bytes{};
  const Ops& u8 = ops_of<std::uint8_t>();
  for (std::size_t i = 0; i < 16; ++i)
    if (!u8.read(u8, elems[i], &bytes[i], ctx)) return false;
  *static_cast<Uuid*>(dst) = Uuid(bytes);
  return true;
}

}  // namespace

// read_toml_erased keeps a pointer to this table in its ReadCtx, so the table must outlive the
// call.
const ModeHooks& toml_hooks() {
  static const ModeHooks hooks{.read_enum = read_choice, .read_uuid = read_identifier};
  return hooks;
}

}  // namespace wendro::rec
