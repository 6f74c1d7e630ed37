// The JSON text writer.

#include "util/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/json/float_text.hpp"

namespace wendro::json {
namespace {

// First byte at or after p that must be escaped in a JSON string (a quote, a backslash or a
// byte below 0x20); `end` if none.
inline const char* scan_unescaped(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);  // v <= 0x1F, unsigned
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

template <class Int>
void append_int(std::string& out, Int i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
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

// Direct recursive writers of a buffered value: no per-entry state to keep, since every
// container opened here is closed here. `indent` < 0 writes the compact form, otherwise the
// pretty form with the value's own line at that many levels.
void write_tree(std::string& out, const Value& v, int indent) {
  const auto newline = [&out](int level) {
    out.push_back('\n');
    out.append(2 * static_cast<std::size_t>(level), ' ');
  };
  switch (v.kind()) {
    case Kind::null: out.append("null"); return;
    case Kind::boolean: out.append(v.as_bool() ? "true" : "false"); return;
    case Kind::unsigned_int: append_int(out, v.as_unsigned()); return;
    case Kind::signed_int: append_int(out, v.as_signed()); return;
    case Kind::floating: append_float(out, v.as_float()); return;
    case Kind::string: append_json_string(out, v.as_string()); return;
    case Kind::array: {
      const Array& a = v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        if (indent >= 0) newline(indent + 1);
        write_tree(out, a[i], indent >= 0 ? indent + 1 : -1);
      }
      if (indent >= 0 && !a.empty()) newline(indent);
      out.push_back(']');
      return;
    }
    case Kind::object: {
      const Object& o = v.as_object();
      out.push_back('{');
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out.push_back(',');
        if (indent >= 0) newline(indent + 1);
        append_json_string(out, o[i].key);
        if (indent >= 0)
          out.append(": ");
        else
          out.push_back(':');
        write_tree(out, o[i].value, indent >= 0 ? indent + 1 : -1);
      }
      if (indent >= 0 && !o.empty()) newline(indent);
      out.push_back('}');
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

void append_json_string(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* stop = scan_unescaped(p, end);
  if (stop == end) {
    // Nothing to escape (the common case): the quotes and the text in one write.
    // (The size handed to the callback is not used: GCC 12's library may pass the grown
    // capacity there.)
    const std::size_t at = out.size();
    const std::size_t total = at + s.size() + 2;
    out.resize_and_overwrite(total, [&](char* buf, std::size_t) {
      buf[at] = '"';
      std::memcpy(buf + at + 1, s.data(), s.size());
      buf[total - 1] = '"';
      return total;
    });
    return;
  }
  out.push_back('"');
  for (;;) {
    out.append(p, stop);
    if (stop == end) break;
    append_escape(out, static_cast<unsigned char>(*stop));
    p = stop + 1;
    stop = scan_unescaped(p, end);
  }
  out.push_back('"');
}

// ---- Writer ----

void Writer::newline() {
  out_.push_back('\n');
  out_.append(2 * open_.size(), ' ');
}

void Writer::separator() {
  if (open_.empty()) return;
  if (open_.back() == '1')
    out_.push_back(',');
  else
    open_.back() = '1';
  if (pretty_) newline();
}

void Writer::before_value() {
  if (after_key_)
    after_key_ = false;
  else
    separator();
}

void Writer::close(char bracket) {
  const bool had_entries = !open_.empty() && open_.back() == '1';
  if (!open_.empty()) open_.pop_back();
  if (pretty_ && had_entries) newline();
  out_.push_back(bracket);
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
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

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  open_.push_back('0');
}

void Writer::key(std::string_view k) {
  separator();
  append_json_string(out_, k);
  if (pretty_)
    out_.append(": ");
  else
    out_.push_back(':');
  after_key_ = true;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back('0');
}

void Writer::end_array() { close(']'); }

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
