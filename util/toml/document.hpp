#pragma once
// The TOML document tree.
//
// Every node knows its kind and the byte range of text it came from (its span); every table
// entry also keeps the span of its key. Tables hold their entries in the order in which each
// key first stands in the document, so readers can report the first fault in file order and
// apply "the later entry wins" rules. A date-time keeps its original text beside its parsed
// fields, because some readers hand the text on unchanged.
//
// Nodes built in memory (by the writer or by code that merges documents) carry empty spans.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wendro::toml {

// Byte range [begin, end) into the document text.
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t size() const { return end - begin; }
  bool operator==(const Span&) const = default;
};

enum class Kind : std::uint8_t {
  string,
  integer,
  floating,
  boolean,
  offset_datetime,
  local_datetime,
  local_date,
  local_time,
  array,
  table,
};

// How a table came to exist. A header table and an inline table were written out as such;
// a dotted table was created by a dotted key (`a.b = 1` creates `a`); an implicit table was
// created as the parent of a header (`[a.b]` creates `a`) and may still get a header of its own.
enum class TableForm : std::uint8_t { header, inline_table, dotted, implicit };

// How an array was written: as a value (`[1, 2]`) or as `[[name]]` blocks.
enum class ArrayForm : std::uint8_t { inline_array, of_tables };

// The fields of any of the four date-time kinds; the fields a kind lacks stay zero.
struct DateTime {
  std::int32_t year = 0;
  std::uint8_t month = 0, day = 0;
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::uint8_t fraction_digits = 0;  // as written, 0 when there is no fraction
  std::int16_t offset_minutes = 0;   // offset date-times only; "Z" is 0
  bool operator==(const DateTime&) const = default;
};

class Node;
struct Entry;
namespace detail {
struct LookupSlot;  // the reader's key index of large tables
}
using Array = std::vector<Node>;
using Table = std::vector<Entry>;

struct DateTimeValue {
  DateTime fields;
  std::string text;  // the text as written in the document
  bool operator==(const DateTimeValue& o) const { return fields == o.fields; }
};

class Node {
 public:
  // Defined after Entry: the variant's constructors need the complete type (clang checks this
  // where they stand).
  Node();  // an empty table
  explicit Node(std::string s);
  explicit Node(const char* s);  // not the bool constructor
  explicit Node(std::int64_t i);
  explicit Node(double f);
  explicit Node(bool b);
  // `datetime_kind` is one of the four date-time kinds.
  Node(Kind datetime_kind, DateTimeValue dt);
  explicit Node(Array a, ArrayForm form = ArrayForm::inline_array);
  explicit Node(Table t, TableForm form = TableForm::header);

  Kind kind() const { return kind_; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_integer() const { return kind_ == Kind::integer; }
  bool is_float() const { return kind_ == Kind::floating; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_datetime() const { return kind_ >= Kind::offset_datetime && kind_ <= Kind::local_time; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_table() const { return kind_ == Kind::table; }

  // Accessors; the kind must match.
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  const DateTimeValue& as_datetime() const { return std::get<DateTimeValue>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Table& as_table() const { return std::get<Table>(v_); }
  Table& as_table() { return std::get<Table>(v_); }

  TableForm table_form() const { return static_cast<TableForm>(form_); }
  void set_table_form(TableForm f) { form_ = static_cast<std::uint8_t>(f); }
  ArrayForm array_form() const { return static_cast<ArrayForm>(form_); }
  bool is_inline_table() const { return is_table() && table_form() == TableForm::inline_table; }
  bool is_array_of_tables() const { return is_array() && array_form() == ArrayForm::of_tables; }

  // The entry with this key, or null (tables only).
  const Node* find(std::string_view key) const;
  Node* find(std::string_view key);

  // For a value: its text. For a header table: the header; an inline table: the braces; a
  // dotted or implicit table: the key that created it. An array of tables: its first header.
  // The document's root table: the empty span at 0.
  Span span() const { return span_; }
  void set_span(Span s) { span_ = s; }

  // Structural equality: kinds, values and keys; spans, forms and date-time texts are not compared.
  bool operator==(const Node& other) const;

 private:
  friend struct detail::LookupSlot;
  Kind kind_;
  std::uint8_t form_ = 0;
  Span span_{};
  std::uint32_t lookup_slot_ = 0;  // set by the reader while it builds a large table; fits the padding
  std::variant<std::string, std::int64_t, double, bool, DateTimeValue, Array, Table> v_;
};

struct Entry {
  std::string key;  // escapes resolved
  Span key_span{};  // the key as written (for a dotted key, this segment only)
  Node value;
  bool operator==(const Entry& o) const { return key == o.key && value == o.value; }
};

inline Node::Node(std::string s) : kind_(Kind::string), v_(std::move(s)) {}
inline Node::Node(const char* s) : Node(std::string(s)) {}
inline Node::Node(std::int64_t i) : kind_(Kind::integer), v_(i) {}
inline Node::Node(double f) : kind_(Kind::floating), v_(f) {}
inline Node::Node(bool b) : kind_(Kind::boolean), v_(b) {}
inline Node::Node(Kind datetime_kind, DateTimeValue dt) : kind_(datetime_kind), v_(std::move(dt)) {}
inline Node::Node(Array a, ArrayForm form)
    : kind_(Kind::array), form_(static_cast<std::uint8_t>(form)), v_(std::move(a)) {}
inline Node::Node(Table t, TableForm form)
    : kind_(Kind::table), form_(static_cast<std::uint8_t>(form)), v_(std::move(t)) {}
inline Node::Node() : Node(Table{}) {}

// Kind names as used in messages: "string", "integer", "float", "boolean", "datetime",
// "array", "table".
std::string_view kind_name(Kind k);

}  // namespace wendro::toml
