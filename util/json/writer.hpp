#pragma once
// The JSON text writer (compact, or pretty with two spaces), and the canonical forms of
// buffered values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/append.hpp"
#include "util/json/value.hpp"

namespace wendro::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) { out_.reserve(256); }

  void null() {
    before_value();
    detail::append_bytes(out_, "null");
  }
  void boolean(bool b) {
    before_value();
    detail::append_bytes(out_, b ? std::string_view("true") : std::string_view("false"));
  }
  void unsigned_int(std::uint64_t u);
  void signed_int(std::int64_t i);
  void floating(double f);    // JSON float form (append_json_float); non-finite is written null
  void floating32(float f);   // shortest single-precision form ("1.1"); non-finite is null
  void string(std::string_view s);  // quoted and escaped
  // Text that holds no quote, backslash or control byte (a formatted identifier or time):
  // quoted without looking for escapes.
  void plain_string(std::string_view s) {
    before_value();
    detail::append_with(out_, s.size() + 2, [s](char* at) {
      *at++ = '"';
      at = detail::copy_bytes(at, s.data(), s.size());
      *at++ = '"';
      return at;
    });
  }
  void begin_object() { open('{'); }
  void key(std::string_view k);     // the next value belongs to this key
  // The same for a key already in its written form with a comma before it and a colon after
  // (`,"key":`, from quoted_key_text): a record writer keeps one per field.
  void quoted_key(std::string_view comma_key_colon) {
    if (pretty_ || open_.empty()) return quoted_key_spaced(comma_key_colon);
    // The comma is written only after an earlier entry.
    char& entries = open_.back();
    detail::append_bytes(out_, entries == '1' ? comma_key_colon : comma_key_colon.substr(1));
    entries = '1';
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void raw(std::string_view json);  // an already formatted JSON value
  void value(const Value& v);       // a buffered value, entries in their stored order

  // A value that has no JSON form (a path that is not UTF-8): the first such failure is kept
  // and the caller writes null in the value's place, so the text stays JSON.
  void fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
  }
  const std::string& failure() const { return failure_; }  // empty when every value was written

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // The steps every value takes, inline: record writers call them once per field.
  void before_value() {
    if (after_key_)
      after_key_ = false;
    else
      separator();
  }
  void separator() {
    if (open_.empty()) return;
    if (open_.back() == '1' && !pretty_) return detail::append_bytes(out_, ",");
    separator_spaced();
  }
  void open(char bracket) {
    before_value();
    detail::append_bytes(out_, std::string_view(&bracket, 1));
    open_.push_back('0');
  }
  void close(char bracket) {
    if (pretty_) return close_spaced(bracket);
    if (!open_.empty()) open_.pop_back();
    detail::append_bytes(out_, std::string_view(&bracket, 1));
  }
  // The same steps in the pretty form, and the first entry's mark.
  void separator_spaced();
  void close_spaced(char bracket);
  void quoted_key_spaced(std::string_view comma_key_colon);
  void newline();
  std::string out_;
  std::string failure_;
  std::string open_;  // per open container: '1' once it holds an entry, else '0'
  bool pretty_;
  bool after_key_ = false;
};

// JSON float text: plain notation for decimal exponents -5..15 with ".0" kept on integral
// values ("1.0", "0.00001"), exponent notation otherwise ("1e+16", "1.5e-7").
void append_json_float(std::string& out, double f);
// Quoted JSON string with the writer's escapes.
void append_json_string(std::string& out, std::string_view s);
// `,"key":` with the key quoted and escaped, the argument that Writer::quoted_key takes.
std::string quoted_key_text(std::string_view key);

// Sorts every object at every depth by key in ascending byte order, one entry per key, the
// last duplicate winning: the form in which arbitrary JSON values are held and written.
void normalise(Value& v);
// Compact text of the normalised value.
std::string to_canonical(const Value& v);
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace wendro::json
