// The JSON text writer.

#include "util/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/json/append.hpp"
#include "util/json/byte_scan.hpp"
#include "util/json/float_text.hpp"

namespace wendro::json {
namespace {

using detail::append_bytes;
using detail::append_with;
using detail::copy_bytes;

inline const char* scan_unescaped(const char* p, const char* end) { return detail::scan_string_run<false>(p, end); }

// The second byte of each byte's escape: 0 for a byte written as it is, 'u' for the
// "\u00XX" form of the control bytes that have no short escape.
constexpr auto kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  return t;
}();

// Writes the escape of `c` at `p`; returns its end.
inline char* put_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e = kEscapes[c];
  *p++ = '\\';
  *p++ = e;
  if (e == 'u') {
    *p++ = '0';
    *p++ = '0';
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 0xF];
  }
  return p;
}

inline void put(std::string& out, char c) {
  append_with(out, 1, [c](char* p) {
    *p = c;
    return p + 1;
  });
}

template <class Int>
void append_int(std::string& out, Int i) {
  append_with(out, 24, [i](char* p) { return std::to_chars(p, p + 24, i).ptr; });
}

// A JSON string between `before` and `after` (each written when not 0): one copy when
// nothing needs escaping, otherwise the plain runs copied and the escapes written from the
// table, a bounded piece of the text at a time (an escape takes at most six bytes).
void append_quoted(std::string& out, std::string_view s, char before, char after) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* stop = scan_unescaped(p, end);
  if (stop == end) {
    append_with(out, s.size() + 4, [&](char* at) {
      if (before) *at++ = before;
      *at++ = '"';
      at = copy_bytes(at, s.data(), s.size());  // copies nothing for an empty view (no pointer)
      *at++ = '"';
      if (after) *at++ = after;
      return at;
    });
    return;
  }
  if (before) put(out, before);
  put(out, '"');
  constexpr std::size_t kPiece = 4096;
  while (p != end) {
    const char* piece_end = p + std::min<std::size_t>(kPiece, static_cast<std::size_t>(end - p));
    append_with(out, 6 * static_cast<std::size_t>(piece_end - p), [&](char* at) {
      while (p != piece_end) {
        const char* run_end = std::min(stop, piece_end);
        std::memcpy(at, p, static_cast<std::size_t>(run_end - p));
        at += run_end - p;
        p = run_end;
        if (p == piece_end) break;
        at = put_escape(at, static_cast<unsigned char>(*p));
        stop = scan_unescaped(++p, end);
      }
      return at;
    });
  }
  append_with(out, 2, [after](char* at) {
    *at++ = '"';
    if (after) *at++ = after;
    return at;
  });
}

template <class F>
void append_float(std::string& out, F f) {
  if (!std::isfinite(f)) {
    out.append("null");
    return;
  }
  const detail::ShortestDecimal d = detail::shortest_decimal(f);
  if (d.exponent >= -5 && d.exponent <= 15)
    detail::append_plain(out, d);
  else
    detail::append_exponent(out, d, /*plus=*/true);
}

// Asks for the memory that a value points to (string text, nested entries) before it is
// needed. Done for all entries of a container before writing them, a tree cold in memory
// costs overlapping rather than serial misses.
inline void prefetch(const Value& v) {
  switch (v.kind()) {
    case Kind::string: __builtin_prefetch(v.as_string().data()); break;
    case Kind::array: __builtin_prefetch(v.as_array().data()); break;
    case Kind::object: __builtin_prefetch(v.as_object().data()); break;
    default: break;
  }
}

// Direct recursive writers of a buffered value: no per-entry state to keep, since every
// container opened here is closed here. `indent` < 0 writes the compact form, otherwise the
// pretty form with the value's own line at that many levels.
void write_tree(std::string& out, const Value& v, int indent) {
  const auto newline = [&out](int level) {
    append_with(out, 1 + 2 * static_cast<std::size_t>(level), [level](char* p) {
      *p++ = '\n';
      std::memset(p, ' ', 2 * static_cast<std::size_t>(level));
      return p + 2 * level;
    });
  };
  switch (v.kind()) {
    case Kind::null: out.append("null"); return;
    case Kind::boolean: out.append(v.as_bool() ? "true" : "false"); return;
    case Kind::unsigned_int: append_int(out, v.as_unsigned()); return;
    case Kind::signed_int: append_int(out, v.as_signed()); return;
    case Kind::floating: append_float(out, v.as_float()); return;
    case Kind::string: append_quoted(out, v.as_string(), 0, 0); return;
    case Kind::array: {
      const Array& a = v.as_array();
      for (const Value& e : a) prefetch(e);
      put(out, '[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) put(out, ',');
        if (indent >= 0) newline(indent + 1);
        write_tree(out, a[i], indent >= 0 ? indent + 1 : -1);
      }
      if (indent >= 0 && !a.empty()) newline(indent);
      put(out, ']');
      return;
    }
    case Kind::object: {
      const Object& o = v.as_object();
      for (const Member& m : o) prefetch(m.value);
      put(out, '{');
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (indent >= 0) {
          if (i) put(out, ',');
          newline(indent + 1);
          append_quoted(out, o[i].key, 0, ':');
          put(out, ' ');
          write_tree(out, o[i].value, indent + 1);
        } else {
          append_quoted(out, o[i].key, i ? ',' : 0, ':');
          write_tree(out, o[i].value, -1);
        }
      }
      if (indent >= 0 && !o.empty()) newline(indent);
      put(out, '}');
      return;
    }
  }
}

// The entries of an object in canonical order: ascending keys, the last of a repeated key.
std::vector<const Member*> canonical_entries(const Object& o) {
  std::vector<const Member*> sorted;
  sorted.reserve(o.size());
  for (const Member& m : o) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> unique;
  unique.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (i + 1 == sorted.size() || sorted[i + 1]->key != sorted[i]->key) unique.push_back(sorted[i]);
  return unique;
}

void write_canonical(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::array:
      w.begin_array();
      for (const Value& e : v.as_array()) write_canonical(w, e);
      w.end_array();
      return;
    case Kind::object:
      w.begin_object();
      for (const Member* m : canonical_entries(v.as_object())) {
        w.key(m->key);
        write_canonical(w, m->value);
      }
      w.end_object();
      return;
    default:
      w.value(v);
  }
}

}  // namespace

void append_json_float(std::string& out, double f) { append_float(out, f); }

void append_json_string(std::string& out, std::string_view s) { append_quoted(out, s, 0, 0); }

std::string quoted_key_text(std::string_view key) {
  std::string out;
  append_quoted(out, key, ',', ':');
  return out;
}

// ---- Writer ----

void Writer::newline() {
  put(out_, '\n');
  out_.append(2 * open_.size(), ' ');
}

void Writer::separator_spaced() {
  if (open_.back() == '1')
    put(out_, ',');
  else
    open_.back() = '1';
  if (pretty_) newline();
}

void Writer::close_spaced(char bracket) {
  const bool had_entries = !open_.empty() && open_.back() == '1';
  if (!open_.empty()) open_.pop_back();
  if (had_entries) newline();
  put(out_, bracket);
}

void Writer::unsigned_int(std::uint64_t u) {
  before_value();
  append_int(out_, u);
}

void Writer::signed_int(std::int64_t i) {
  before_value();
  append_int(out_, i);
}

void Writer::floating(double f) {
  before_value();
  append_float(out_, f);
}

void Writer::floating32(float f) {
  before_value();
  append_float(out_, f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void Writer::key(std::string_view k) {
  if (!pretty_ && !open_.empty()) {
    // The separator, the key and the colon in one step.
    char& entries = open_.back();
    append_quoted(out_, k, entries == '1' ? ',' : 0, ':');
    entries = '1';
  } else {
    separator();
    append_quoted(out_, k, 0, ':');
    if (pretty_) put(out_, ' ');
  }
  after_key_ = true;
}

void Writer::quoted_key_spaced(std::string_view k) {
  // k is `,"key":`; the separator step writes the comma (and the line break).
  separator();
  out_.append(k.substr(1));
  if (pretty_) put(out_, ' ');
  after_key_ = true;
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

void Writer::value(const Value& v) {
  before_value();
  write_tree(out_, v, pretty_ ? static_cast<int>(open_.size()) : -1);
}

// ---- canonical forms ----

void normalise(Value& v) {
  if (v.is_array()) {
    for (Value& e : v.as_array()) normalise(e);
    return;
  }
  if (!v.is_object()) return;
  Object& o = v.as_object();
  for (Member& m : o) normalise(m.value);
  std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  // Of each run of equal keys keep the last.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (i + 1 < o.size() && o[i + 1].key == o[i].key) continue;
    if (kept != i) o[kept] = std::move(o[i]);
    ++kept;
  }
  o.erase(o.begin() + static_cast<std::ptrdiff_t>(kept), o.end());
}

std::string to_canonical(const Value& v) {
  Writer w;
  write_canonical(w, v);
  return w.take();
}

std::string to_compact(const Value& v) {
  std::string out;
  out.reserve(256);
  write_tree(out, v, -1);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_tree(out, v, 0);
  return out;
}

}  // namespace wendro::json
