#pragma once
// Small declared types that show one engine rule each.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/json/parser.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::rectest {

// One field of each presence; `last` is optional but its array element is required, so a
// short array names its position even when defaulted fields lie before it.
struct Probe {
  std::uint32_t id = 0;
  std::optional<std::string> note;
  bool flag = true;
  std::optional<std::string> extra;
  std::optional<std::string> last;
};
REC_DECLARE(Probe)

// Every field omissible: no short array is refused.
struct Loose {
  std::optional<std::string> a;
  std::uint32_t b = 3;
};
REC_DECLARE(Loose)

// A default computed when the key is absent.
struct Computed {
  std::string bin;
  std::uint32_t n = 0;
};
REC_DECLARE(Computed)

enum class Colour : std::uint8_t { Red, DarkBlue };
REC_DECLARE(Colour)

// One field per value kind, all defaulted, so a test sets only the one it looks at.
struct Kinds {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  rec::Usize usize;
  __extension__ unsigned __int128 u128 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  std::filesystem::path path;
  bool flag = false;
  Uuid id;
  Timestamp at;
  CalendarDate day;
  std::vector<std::uint32_t> list;
  std::array<std::uint8_t, 4> fixed{};
  std::pair<std::string, std::uint32_t> pair;
  std::set<std::string> names;
  std::map<std::string, std::uint32_t> by_text;
  std::map<Uuid, std::uint32_t> by_id;
  std::map<Colour, std::uint32_t> by_colour;
  std::map<std::uint64_t, bool> by_number;
  std::optional<std::uint32_t> maybe;
  rec::Patch<std::uint32_t> patch;
  rec::Base64Bytes b64;
  rec::ByteList bytes;
  rec::AnyJson any;
  Colour colour = Colour::Red;
};
REC_DECLARE(Kinds)

struct Strict {
  std::uint32_t a = 0;
  bool b = false;
};
REC_DECLARE(Strict)

struct Nothing {};
REC_DECLARE(Nothing)

// A record whose tail is another record's keys, flattened beside its own.
struct Meta {
  std::string label;
  std::optional<std::uint32_t> port;
};
REC_DECLARE(Meta)
struct Hello {
  Uuid node_id;
  Meta meta;
};
REC_DECLARE(Hello)

// A record whose tail is a tagged enumeration, flattened beside its own keys.
struct Outcome {
  struct Done {
    std::string text;
  };
  struct Failed {};
  std::variant<Done, Failed> v;
};
REC_DECLARE(Outcome::Done)
REC_DECLARE(Outcome)
struct Reply {
  std::uint32_t id = 0;
  Outcome result;
};
REC_DECLARE(Reply)

// The write rules side by side, and two secrets.
struct Written {
  std::optional<std::string> always;
  std::optional<std::string> absent;
  std::vector<std::string> empty;
  bool falsy = false;
  std::uint32_t deflt = 7;
  rec::Patch<std::uint32_t> patch;
  double ratio = 0;
  std::string new_;
  std::string token;
  std::optional<std::string> maybe_token;
};
REC_DECLARE(Written)

// A variant that carries a whole record of its own.
struct Spec {
  std::string prompt;
  std::uint32_t turns = 1;
};
REC_DECLARE(Spec)
struct Executor {
  struct Shell {
    std::string command;
  };
  std::variant<Shell, Spec> v;
};
REC_DECLARE(Executor::Shell)
REC_DECLARE(Executor)

// Types that hold themselves: a record through a list (and an optional list), and a tagged
// enumeration whose first variant holds a list of the enumeration.
struct TreeNode {
  std::string name;
  std::vector<TreeNode> children;
  std::optional<std::vector<TreeNode>> spare;
};
REC_DECLARE(TreeNode)
struct Expr {
  struct Group {
    std::vector<Expr> items;
  };
  struct Leaf {
    std::uint32_t value = 0;
  };
  std::variant<Group, Leaf> v;
};
REC_DECLARE(Expr::Group)
REC_DECLARE(Expr::Leaf)
REC_DECLARE(Expr)

// A first alternative with a member initialiser, defined before the enumeration that names it.
struct ReadyPort {
  std::uint16_t port = 80;
};
REC_DECLARE(ReadyPort)
struct Ready {
  using Port = ReadyPort;
  struct Http {
    std::string url;
  };
  std::variant<Port, Http> v;
};
REC_DECLARE(Ready::Http)
REC_DECLARE(Ready)

// A kind with a value of each family (text, list, plain enumeration), held by a record.
struct Job {
  struct Idle {};
  struct Run {
    std::string command;
    std::vector<std::uint32_t> codes;
    Colour colour = Colour::Red;
  };
  std::variant<Idle, Run> v;
};
REC_DECLARE(Job::Run)
REC_DECLARE(Job)
struct Shift {
  std::uint32_t id = 0;
  Job job;
};
REC_DECLARE(Shift)

// A member kept beside the record's fields but never on the wire.
struct Cached {
  std::string name;
  std::uint32_t hits = 0;
};
REC_DECLARE(Cached)

// Test helpers: read a value parsed from `text` in the buffered mode ("" when it reads).
template <class T>
std::string refusal(std::string_view text);
json::Value parsed(std::string_view text);

}  // namespace wendro::rectest

#include "protocol/rec/rec.hpp"

namespace wendro::rectest {
template <class T>
std::string refusal(std::string_view text) {
  auto r = rec::read<T>(parsed(text));
  return r ? std::string() : r.error().message();
}
}  // namespace wendro::rectest
