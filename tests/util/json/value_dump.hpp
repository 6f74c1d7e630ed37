#pragma once
// A flat text of everything a reader reports about a document: every value's kind, content
// and end offset, every key with the offset after its closing quote. Two readers agree on a
// text exactly when their dumps are equal (floats are compared by their bits).

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/json/value.hpp"

namespace wendro::json::testing {

inline void dump_text(std::string& out, char tag, std::string_view s) {
  fmt::format_to(std::back_inserter(out), "{}{}:", tag, s.size());
  out.append(s);
}
inline void dump_end(std::string& out, std::uint32_t end) { fmt::format_to(std::back_inserter(out), "@{};", end); }
inline void dump_unsigned(std::string& out, std::uint64_t u) { fmt::format_to(std::back_inserter(out), "u{}", u); }
inline void dump_signed(std::string& out, std::int64_t i) { fmt::format_to(std::back_inserter(out), "i{}", i); }
inline void dump_float(std::string& out, double d) {
  fmt::format_to(std::back_inserter(out), "d{:x}", std::bit_cast<std::uint64_t>(d));
}

// The dump of a tree read by the library's reader.
inline void dump_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::null: out += 'n'; break;
    case Kind::boolean: out += v.as_bool() ? 't' : 'f'; break;
    case Kind::unsigned_int: dump_unsigned(out, v.as_unsigned()); break;
    case Kind::signed_int: dump_signed(out, v.as_signed()); break;
    case Kind::floating: dump_float(out, v.as_float()); break;
    case Kind::string: dump_text(out, 's', v.as_string()); break;
    case Kind::array:
      out += '[';
      for (const Value& e : v.as_array()) dump_value(out, e);
      out += ']';
      break;
    case Kind::object:
      out += '{';
      for (const Member& m : v.as_object()) {
        dump_text(out, 'k', m.key);
        dump_end(out, m.key_end);
        dump_value(out, m.value);
      }
      out += '}';
      break;
  }
  dump_end(out, v.end());
}

}  // namespace wendro::json::testing
