// The document reader: the tree reader's steps (the lexer's), building nodes in an arena.
//
// The entries of an open container are gathered on a stack shared by all levels; when the
// container closes they are copied into the arena in one piece and the stack drops back, so
// each container costs one arena allocation of exactly its size.

#include "util/json/document.hpp"

#include "util/json/lexer.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace wendro::json {

namespace detail {

// Blocks of one moderate size from the ordinary heap: a dropped document's blocks go back to
// the allocator's free lists and the next document takes them again, where blocks sized to
// the text would be fresh pages from the system each time. A piece too large to share a
// block gets one of its own.
class Arena {
 public:
  void* allocate(std::size_t n, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + n > kBlock || block_ == nullptr) return refill(n);
    used_ = at + n;
    return block_ + at;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  // Blocks come from new[], aligned for any entry type.
  void* refill(std::size_t n) {
    if (n > kBlock / 4) return blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(n)).get();
    block_ = blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(kBlock)).get();
    used_ = n;
    return block_;
  }
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* block_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace detail

struct Document::Storage {
  explicit Storage(std::string t) : text(std::move(t)) {}
  std::string text;
  detail::Arena arena;
  Node root;
};

namespace detail {

class DocumentReader : public Lexer {
 public:
  DocumentReader(std::string_view text, Arena& arena) : Lexer(text, 0), arena_(arena) {
    values_.clear();
    members_.clear();
  }
  ~DocumentReader() {
    // The stacks are kept for the thread's next document, unless a huge one grew them.
    constexpr std::size_t kKept = 64 * 1024;
    if (values_.capacity() > kKept) std::vector<Node>().swap(values_);
    if (members_.capacity() > kKept) std::vector<NodeMember>().swap(members_);
  }

  // One value, white space skipped first; `depth` containers are open around it.
  bool value(Node& out, unsigned depth) {
    skip_ws();
    if (p_ == end_) return fail_at(end_, kEofValue);
    switch (*p_) {
      case '"':
        if (!string(out.u_.s, out.size_)) return false;
        out.kind_ = Kind::string;
        break;
      case '{':
        if (!object(out, depth)) return false;
        break;
      case '[':
        if (!array(out, depth)) return false;
        break;
      case 't':
        if (!literal("true", 4)) return false;
        out.kind_ = Kind::boolean;
        out.u_.b = true;
        break;
      case 'f':
        if (!literal("false", 5)) return false;
        out.kind_ = Kind::boolean;
        out.u_.b = false;
        break;
      case 'n':
        if (!literal("null", 4)) return false;
        out.kind_ = Kind::null;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        NumberToken n;
        if (!number(n)) return false;
        out.kind_ = n.kind;
        if (n.kind == Kind::unsigned_int)
          out.u_.u = n.u;
        else if (n.kind == Kind::signed_int)
          out.u_.i = n.i;
        else
          out.u_.f = n.f;
        break;
      }
      default:
        return fail_at(p_, kExpectedValue);
    }
    out.end_ = pos();
    return true;
  }

 private:
  // The string at p_: a view of the text when plain, otherwise decoded into the arena.
  bool string(const char*& data, std::uint32_t& size) {
    std::string_view plain;
    if (plain_string(plain)) {
      data = plain.data();
      size = static_cast<std::uint32_t>(plain.size());
      return true;
    }
    scratch_.clear();
    if (!Lexer::string(scratch_)) return false;
    data = keep(scratch_.data(), scratch_.size());
    size = static_cast<std::uint32_t>(scratch_.size());
    return true;
  }

  bool object(Node& out, unsigned depth) {
    if (depth >= kMaxDepth) return fail_at(p_, kRecursionLimit);
    ++p_;
    const std::size_t base = members_.size();
    for (bool first = true;; first = false) {
      const int head = member_start(first);
      if (head < 0) return false;
      if (head == 0) break;
      // The member is put on the stack only once its value is read: reading a nested
      // container pushes onto the same stack.
      NodeMember m;
      if (!string(m.key_data, m.key_size) || !member_colon(m.key_end) || !value(m.value, depth + 1)) return false;
      members_.push_back(m);
    }
    out.kind_ = Kind::object;
    out.size_ = static_cast<std::uint32_t>(members_.size() - base);
    out.u_.o = keep(members_.data() + base, out.size_);
    members_.resize(base);
    return true;
  }

  bool array(Node& out, unsigned depth) {
    if (depth >= kMaxDepth) return fail_at(p_, kRecursionLimit);
    ++p_;
    const std::size_t base = values_.size();
    for (bool first = true;; first = false) {
      const int head = element_head(first);
      if (head < 0) return false;
      if (head == 0) break;
      Node element;
      if (!value(element, depth + 1)) return false;
      values_.push_back(element);
    }
    out.kind_ = Kind::array;
    out.size_ = static_cast<std::uint32_t>(values_.size() - base);
    out.u_.a = keep(values_.data() + base, out.size_);
    values_.resize(base);
    return true;
  }

  // A copy of `n` entries in the arena (none for an empty range).
  template <class T>
  const T* keep(const T* first, std::size_t n) {
    if (n == 0) return nullptr;
    void* place = arena_.allocate(n * sizeof(T), alignof(T));
    std::memcpy(place, first, n * sizeof(T));
    return static_cast<const T*>(place);
  }

  Arena& arena_;
  // The entries of the open containers, shared by all levels (and kept per thread, so a
  // document does not grow them again from nothing).
  static thread_local std::vector<Node> values_;
  static thread_local std::vector<NodeMember> members_;
  std::string scratch_;
};

thread_local std::vector<Node> DocumentReader::values_;
thread_local std::vector<NodeMember> DocumentReader::members_;

}  // namespace detail

std::expected<Document, SyntaxError> Document::read(std::string text) {
  auto storage = std::make_unique<Storage>(std::move(text));
  detail::DocumentReader reader(storage->text, storage->arena);
  if (!reader.value(storage->root, 0) || !reader.finish()) return std::unexpected(reader.error());
  return Document(std::move(storage));
}

Document::Document(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const Node& Document::root() const { return storage_->root; }
std::string_view Document::text() const { return storage_->text; }

void Node::wrong_kind() { throw std::logic_error("JSON node read as another kind"); }

const Node* Node::find(std::string_view key) const {
  for (const NodeMember& m : as_object())
    if (m.key() == key) return &m.value;
  return nullptr;
}

Value Node::to_value() const {
  Value v;
  switch (kind_) {
    case Kind::null: break;
    case Kind::boolean: v = Value(u_.b); break;
    case Kind::unsigned_int: v = Value(u_.u); break;
    case Kind::signed_int: v = Value(u_.i); break;
    case Kind::floating: v = Value(u_.f); break;
    case Kind::string: v = Value(as_string()); break;
    case Kind::array: {
      Array elements;
      elements.reserve(size_);
      for (const Node& e : as_array()) elements.push_back(e.to_value());
      v = Value(std::move(elements));
      break;
    }
    case Kind::object: {
      Object members;
      members.reserve(size_);
      for (const NodeMember& m : as_object()) members.push_back(Member{std::string(m.key()), m.value.to_value(), m.key_end});
      v = Value(std::move(members));
      break;
    }
  }
  v.set_end(end_);
  return v;
}

}  // namespace wendro::json
