#pragma once
// A JSON document read for bulk use: large texts read once and then walked.
//
// Every value, member and decoded string lives in one arena the document owns, and a string
// with no escape is a view of the document's own copy of the text, so reading makes a few
// large allocations where the tree of Values makes one per string and container, and
// dropping the document frees them at once. Reading gives exactly the tree reader's values,
// end offsets, keys (duplicates kept) and errors; to_value() gives that tree.
//
// Nodes and member arrays stay valid, and in place, for the document's lifetime, also when
// the document is moved.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/json/parser.hpp"
#include "util/json/value.hpp"

namespace wendro::json {

struct NodeMember;
namespace detail {
class DocumentReader;
}

class Node {
 public:
  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_unsigned() const { return kind_ == Kind::unsigned_int; }
  bool is_signed() const { return kind_ == Kind::signed_int; }
  bool is_float() const { return kind_ == Kind::floating; }
  bool is_number() const { return is_unsigned() || is_signed() || is_float(); }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Accessors; the kind must match (std::logic_error otherwise).
  bool as_bool() const { return expect(Kind::boolean).u_.b; }
  std::uint64_t as_unsigned() const { return expect(Kind::unsigned_int).u_.u; }
  std::int64_t as_signed() const { return expect(Kind::signed_int).u_.i; }
  double as_float() const { return expect(Kind::floating).u_.f; }
  std::string_view as_string() const { return {expect(Kind::string).u_.s, size_}; }
  std::span<const Node> as_array() const { return {expect(Kind::array).u_.a, size_}; }
  std::span<const NodeMember> as_object() const;

  // First entry with this key, or null when there is none (objects only).
  const Node* find(std::string_view key) const;

  // Offset just past the last byte of this value in the document's text.
  std::uint32_t end() const { return end_; }

  // The same value as a tree, end offsets and key offsets included.
  Value to_value() const;

 private:
  friend class detail::DocumentReader;
  const Node& expect(Kind k) const {
    if (kind_ != k) [[unlikely]]
      wrong_kind();
    return *this;
  }
  [[noreturn]] static void wrong_kind();

  union Payload {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    const char* s;
    const Node* a;
    const NodeMember* o;
  } u_{.u = 0};
  std::uint32_t size_ = 0;  // bytes of a string, entries of an array or object
  std::uint32_t end_ = kNoOffset;
  Kind kind_ = Kind::null;
};

struct NodeMember {
  const char* key_data;
  std::uint32_t key_size;
  std::uint32_t key_end;  // offset just past the key's closing quote
  Node value;
  std::string_view key() const { return {key_data, key_size}; }  // escapes resolved
};

inline std::span<const NodeMember> Node::as_object() const { return {expect(Kind::object).u_.o, size_}; }

class Document {
 public:
  // Exactly one value, only white space after it, as json::parse reads it. The document
  // keeps `text` (moved in) and its strings may point into it.
  static std::expected<Document, SyntaxError> read(std::string text);

  const Node& root() const;
  std::string_view text() const;

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

 private:
  struct Storage;
  explicit Document(std::unique_ptr<Storage> storage);
  std::unique_ptr<Storage> storage_;
};

}  // namespace wendro::json
