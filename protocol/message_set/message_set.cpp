// The message envelope: kind lookup, the text walker, the buffered reader, writing and debug.

#include "protocol/message_set/message_set.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "protocol/rec/cursor.hpp"
#include "protocol/rec/engine.hpp"
#include "protocol/rec/errors.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::rec {

// ---- the kind table ----

namespace {
// Whether a tag is written as it is between quotes: no quote, backslash or control byte.
bool plain_tag(std::string_view tag) {
  return std::none_of(tag.begin(), tag.end(),
                      [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}
// The slot a tag's probe starts from: its length and its first and last eight bytes mixed,
// which tells apart every tag of the sets in a few instructions.
std::size_t tag_hash(std::string_view tag) {
  std::uint64_t head = 0, tail = 0;
  if (tag.size() >= 8) {
    std::memcpy(&head, tag.data(), 8);
    std::memcpy(&tail, tag.data() + tag.size() - 8, 8);
  } else {
    for (const char c : tag) head = head << 8 | static_cast<unsigned char>(c);
  }
  std::uint64_t h = (head ^ tag.size()) * 0x9E3779B97F4A7C15ull;
  h ^= tail * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::size_t>(h ^ (h >> 32));
}
}  // namespace

MessageSet::MessageSet(std::string_view name, std::string_view tag_key, std::span<const KindDesc> kinds,
                       std::span<const TagAlias> aliases, int fallback)
    : name_(name), tag_key_(tag_key), kinds_(kinds), aliases_(aliases), fallback_(fallback),
      payloads_(kinds.size(), nullptr) {
  std::size_t size = 16;
  while (size < 2 * (kinds.size() + aliases.size())) size *= 2;
  slots_.resize(size);
  // A tag listed twice reads as the lowest kind that carries it.
  auto add = [this](std::string_view tag, std::uint16_t kind) {
    if (tag.empty()) {  // a free slot's mark, so kept apart
      if (empty_tag_kind_ < 0 || kind < empty_tag_kind_) empty_tag_kind_ = kind;
      return;
    }
    for (std::size_t i = tag_hash(tag);; ++i) {
      Slot& s = slots_[i & (slots_.size() - 1)];
      if (s.tag.empty()) {
        s = Slot{tag, kind};
        return;
      }
      if (s.tag == tag) {
        s.kind = std::min(s.kind, kind);
        return;
      }
    }
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Tags are written without an escape scan (write_message), so none may need one.
    if (!plain_tag(kinds[i].tag))
      throw std::logic_error("a message tag that needs escaping: " + std::string(kinds[i].tag));
    add(kinds[i].tag, static_cast<std::uint16_t>(i));
  }
  for (const TagAlias& a : aliases) add(a.tag, a.kind);
}

int MessageSet::find(std::string_view tag) const {
  if (tag.empty()) return empty_tag_kind_;
  for (std::size_t i = tag_hash(tag);; ++i) {
    const Slot& s = slots_[i & (slots_.size() - 1)];
    if (s.tag.empty()) return -1;
    if (same_key(s.tag, tag)) return s.kind;
  }
}

const RecordDesc* MessageSet::payload(std::size_t kind) const {
  PayloadGetter get = payloads_[kind];
  return get ? &get() : nullptr;
}

bool MessageSet::attach(std::size_t kind, PayloadGetter payload) const {
  if (kind >= payloads_.size()) return false;
  payloads_[kind] = payload;
  return true;
}

std::vector<std::string_view> MessageSet::undeclared() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    const KindShape s = kinds_[i].shape;
    if ((s == KindShape::payload || s == KindShape::flat) && !payloads_[i]) out.push_back(kinds_[i].name);
  }
  return out;
}

std::vector<std::string> MessageSet::check() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    const RecordDesc* p = payload(i);
    if (!p) continue;
    const KindDesc& k = kinds_[i];
    auto bad = [&](std::string_view what) { out.push_back(fmt::format("{}::{}: {}", name_, k.name, what)); };
    if (!p->make) bad("the record is not declared as a payload");
    if (p->kind != static_cast<int>(i)) bad(fmt::format("payload declared for kind index {}", p->kind));
    if (k.shape == KindShape::unit) bad("a unit kind has a payload");
    if (p->name != k.name || p->owner != name_) bad(fmt::format("payload declared as {}::{}", p->owner, p->name));
    if ((k.shape == KindShape::flat) != (p->flattened() >= 0)) bad("flattened part and kind shape disagree");
    if (k.shape == KindShape::empty && !p->fields.empty()) bad("a kind without fields has a payload with fields");
  }
  return out;
}

// ---- the box ----
Box::~Box() { clear(); }
void Box::clear() {
  if (data_) destroy_(data_);
  desc_ = nullptr;
  data_ = nullptr;
}
Box::Box(const Box& o)
    : desc_(o.desc_), data_(o.data_ ? o.clone_(o.data_) : nullptr), destroy_(o.destroy_), clone_(o.clone_),
      rest_(o.rest_ ? std::make_unique<json::Value>(*o.rest_) : nullptr) {}
Box& Box::operator=(const Box& o) {
  if (this != &o) {
    Box copy(o);
    *this = std::move(copy);
  }
  return *this;
}
Box::Box(Box&& o) noexcept
    : desc_(o.desc_), data_(o.data_), destroy_(o.destroy_), clone_(o.clone_), rest_(std::move(o.rest_)) {
  o.desc_ = nullptr;
  o.data_ = nullptr;
}
Box& Box::operator=(Box&& o) noexcept {
  if (this != &o) {
    clear();
    desc_ = o.desc_;
    data_ = o.data_;
    destroy_ = o.destroy_;
    clone_ = o.clone_;
    rest_ = std::move(o.rest_);
    o.desc_ = nullptr;
    o.data_ = nullptr;
  }
  return *this;
}
Box Box::adopt(const RecordDesc& desc, void* data) {
  Box b;
  b.desc_ = &desc;
  b.data_ = data;
  b.destroy_ = desc.destroy;
  b.clone_ = desc.clone;
  return b;
}
Box Box::buffered(json::Value rest) {
  Box b;
  b.rest_ = std::make_unique<json::Value>(std::move(rest));
  return b;
}
const json::Value& Box::rest() const {
  static const json::Value none;
  return rest_ ? *rest_ : none;
}

// ---- reading ----
namespace {

struct Failure {
  std::string message;
  std::uint32_t offset = json::kNoOffset;  // kNoOffset: a payload error, no position
};

std::string tag_names(const MessageSet& set) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < set.kinds().size(); ++i) {
    names.push_back(set.kinds()[i].tag);
    for (const TagAlias& a : set.aliases())
      if (a.kind == i) names.push_back(a.tag);
  }
  return name_list(names);
}

// The kind a tag value names; false with the refusal in `f`. Integers never select a kind here.
bool kind_of_tag(const MessageSet& set, const json::Value& tag, int& kind, std::string& refusal) {
  if (!tag.is_string()) {
    refusal = invalid_type(tag, "variant identifier");
    return false;
  }
  kind = set.find(tag.as_string());
  if (kind >= 0) return true;
  if (set.fallback() >= 0) {
    kind = set.fallback();
    return true;
  }
  refusal = fmt::format("unknown variant `{}`, expected {}", tag.as_string(), tag_names(set));
  return false;
}

// A kind whose payload is nothing: what stands beside its tag is not read into anything.
bool reads_as_unit(const MessageSet& set, int kind) {
  const KindDesc& k = set.kinds()[static_cast<std::size_t>(kind)];
  return k.shape == KindShape::unit || (k.shape == KindShape::empty && !set.payload(static_cast<std::size_t>(kind))) ||
         kind == set.fallback();
}

// Reads the payload of `kind` from what stood beside the tag: `rest` is an object of the other
// members (object form) or an array of the elements after the tag (array form).
Result<Message> dispatch(const MessageSet& set, int kind, json::Value rest) {
  Message m;
  m.kind = static_cast<std::uint16_t>(kind);
  const KindDesc& k = set.kinds()[static_cast<std::size_t>(kind)];
  const RecordDesc* payload = set.payload(static_cast<std::size_t>(kind));
  if (reads_as_unit(set, kind)) {
    if (rest.is_array() && !rest.as_array().empty())
      return fail(invalid_length(rest.as_array().size(), elements_in_sequence(0)));
    return m;
  }
  if (k.shape == KindShape::flat && rest.is_array())
    return fail(invalid_type_found("sequence", fmt::format("struct variant {}::{}", set.name(), k.name)));
  if (!payload) {  // not declared yet: dispatchable, its members kept as read
    m.payload = Box::buffered(std::move(rest));
    return m;
  }
  ReadCtx ctx;
  void* data = payload->make();
  Box box = Box::adopt(*payload, data);
  const bool ok = rest.is_array() ? read_record_elements(*payload, rest.as_array(), rest, data, ctx)
                                  : read_record_entries(*payload, rest, nullptr, data, ctx);
  if (!ok) return fail(std::move(ctx.error));
  m.payload = std::move(box);
  return m;
}

// Walks one envelope in the text at the parser's position; payload errors come back without
// an offset.
std::expected<Message, Failure> walk(const MessageSet& set, json::Parser& p) {
  auto syntax = [](const json::SyntaxError& e) { return std::unexpected(Failure{e.message, e.offset}); };
  p.skip_whitespace();
  const int c = p.peek();
  if (c == -1) return syntax(p.error_here("EOF while parsing a value"));
  int kind = -1;
  std::string refusal;
  json::Value rest;
  if (c == '{') {
    p.advance();
    json::Object members;
    bool first = true;
    bool tagged = false;
    std::string key;
    std::uint32_t key_end = 0;
    while (true) {
      auto more = p.next_member(first, key, key_end);
      if (!more) return syntax(more.error());
      if (!*more) break;
      first = false;
      if (key == set.tag_key()) {
        if (tagged) return std::unexpected(Failure{duplicate_field(set.tag_key()), key_end});
        tagged = true;
        auto tag = p.parse_value(1);
        if (!tag) return syntax(tag.error());
        if (!kind_of_tag(set, *tag, kind, refusal)) return std::unexpected(Failure{refusal, p.offset()});
        continue;
      }
      auto value = p.parse_value(1);
      if (!value) return syntax(value.error());
      members.push_back(json::Member{std::move(key), std::move(*value), key_end});
    }
    if (!tagged) return std::unexpected(Failure{missing_field(set.tag_key()), p.offset()});
    rest = json::Value(std::move(members));
  } else if (c == '[') {
    p.advance();
    json::Array elements;
    bool first = true;
    while (true) {
      auto more = p.next_element(first);
      if (!more) return syntax(more.error());
      if (!*more) break;
      auto value = p.parse_value(1);
      if (!value) return syntax(value.error());
      if (first) {
        if (!kind_of_tag(set, *value, kind, refusal)) return std::unexpected(Failure{refusal, p.offset()});
      } else {
        elements.push_back(std::move(*value));
      }
      first = false;
    }
    if (kind < 0) return std::unexpected(Failure{missing_field(set.tag_key()), p.offset()});
    rest = json::Value(std::move(elements));
  } else {
    auto value = p.parse_value(0);
    if (!value) return syntax(value.error());
    return std::unexpected(Failure{invalid_type(*value, fmt::format("internally tagged enum {}", set.name())), p.offset()});
  }
  auto m = dispatch(set, kind, std::move(rest));
  if (!m) return std::unexpected(Failure{m.error().message()});
  return std::move(*m);
}

Error located(std::string_view text, const Failure& f) {
  if (f.offset == json::kNoOffset) return Error(f.message);
  return Error(f.message + json::position_suffix(text, f.offset));
}

// The usual envelope read in one pass: an object whose first member is a tag that names a
// kind, the payload's members read straight into the payload of `m`. Any other form, and any
// refusal or syntax error, gives false (`m` partly written) and is left to the walker (none
// here), which reads it as it always has.
bool read_message_one_pass(const MessageSet& set, std::string_view text, Message& m) {
  json::Parser p(text);
  Cursor c(p);
  if (c.peek_value() != '{') return false;
  c.advance();
  std::string_view key;
  if (c.next_member(true, key) != 1 || !same_key(key, set.tag_key())) return false;
  std::string_view tag;
  if (c.peek_value() != '"' || !c.string_view(tag)) return false;
  const int kind = set.find(tag);
  if (kind < 0) return false;
  m.kind = static_cast<std::uint16_t>(kind);
  if (reads_as_unit(set, kind)) {
    // The members beside the tag are read through and left unused.
    for (;;) {
      const int next = c.next_member(false, key);
      if (next < 0) return false;
      if (next == 0) break;
      if (same_key(key, set.tag_key())) return false;
      const bool skipped = c.parser().parse_value(1).has_value();
      c.resume();
      if (!skipped) return false;
    }
  } else {
    const RecordDesc* payload = set.payload(static_cast<std::size_t>(kind));
    if (!payload || payload->flattened() >= 0) return false;
    ReadCtx ctx;
    void* data = payload->make();
    m.payload = Box::adopt(*payload, data);
    if (!read_members_one_pass(*payload, c, 0, false, set.tag_key(), data, ctx)) return false;
  }
  return c.at_end();
}

}  // namespace

Result<Message> read_message(const MessageSet& set, std::string_view text) {
  // One result object, returned by every path, so that it is built in the caller's place.
  Result<Message> m(std::in_place);
  if (!read_message_one_pass(set, text, *m)) m = read_message_walked(set, text);
  return m;
}

Result<Message> read_message_walked(const MessageSet& set, std::string_view text) {
  json::Parser p(text);
  auto m = walk(set, p);
  if (!m) return std::unexpected(located(text, m.error()));
  if (auto end = p.finish(); !end) return std::unexpected(located(text, Failure{end.error().message, end.error().offset}));
  return std::move(*m);
}

Result<Message> read_message_value(const MessageSet& set, const json::Value& v) {
  int kind = -1;
  std::string refusal;
  if (v.is_object()) {
    json::Object members;
    bool tagged = false;
    for (const json::Member& m : v.as_object()) {
      if (m.key != set.tag_key()) {
        members.push_back(m);
        continue;
      }
      if (tagged) return fail(duplicate_field(set.tag_key()));
      tagged = true;
      if (!kind_of_tag(set, m.value, kind, refusal)) return fail(std::move(refusal));
    }
    if (!tagged) return fail(missing_field(set.tag_key()));
    return dispatch(set, kind, json::Value(std::move(members)));
  }
  if (v.is_array()) {
    const json::Array& all = v.as_array();
    if (all.empty()) return fail(missing_field(set.tag_key()));
    if (!kind_of_tag(set, all[0], kind, refusal)) return fail(std::move(refusal));
    return dispatch(set, kind, json::Value(json::Array(all.begin() + 1, all.end())));
  }
  return fail(invalid_type(v, fmt::format("internally tagged enum {}", set.name())));
}

Result<std::vector<Message>> read_message_list(const MessageSet& set, std::string_view text) {
  json::Parser p(text);
  p.skip_whitespace();
  if (p.peek() == -1) return fail(json::describe(text, p.error_here("EOF while parsing a value")));
  if (p.peek() != '[') {
    auto value = p.parse_value(0);
    if (!value) return fail(json::describe(text, value.error()));
    return std::unexpected(located(text, Failure{invalid_type(*value, "a sequence"), p.offset()}));
  }
  p.advance();
  std::vector<Message> out;
  bool first = true;
  while (true) {
    auto more = p.next_element(first);
    if (!more) return fail(json::describe(text, more.error()));
    if (!*more) break;
    first = false;
    auto m = walk(set, p);
    if (!m) return std::unexpected(located(text, m.error()));
    out.push_back(std::move(*m));
  }
  if (auto end = p.finish(); !end) return fail(json::describe(text, end.error()));
  return out;
}

// ---- writing and printing ----
void write_message(const MessageSet& set, std::uint16_t kind, const Box& payload, json::Writer& w) {
  w.begin_object();
  w.key(set.tag_key());
  w.plain_string(set.kinds()[kind].tag);
  if (const RecordDesc* d = payload.desc()) {
    write_record_members(*d, payload.data(), w);
  } else if (payload.rest().is_object()) {
    for (const json::Member& member : payload.rest().as_object()) {
      w.key(member.key);
      w.value(member.value);
    }
  }
  w.end_object();
}

std::string message_to_json(const MessageSet& set, std::uint16_t kind, const Box& payload) {
  json::Writer w;
  write_message(set, kind, payload, w);
  return w.take();
}

std::string debug_message(const MessageSet& set, std::uint16_t kind, const Box& payload, bool expanded) {
  DebugOut out;
  out.pretty = expanded;
  const std::string_view name = set.kinds()[kind].name;
  const json::Value& rest = payload.rest();
  if (const RecordDesc* d = payload.desc()) {
    debug_record_body(*d, name, payload.data(), out);
  } else if (rest.is_object() && !rest.as_object().empty()) {
    // A payload not declared yet: nothing tells which of its members are secrets, so only
    // their keys are shown.
    out.out += name;
    out.out += " { ";
    bool first = true;
    for (const json::Member& m : rest.as_object()) {
      if (!first) out.out += ", ";
      first = false;
      out.out += m.key;
      out.out += ": <redacted>";
    }
    out.out += " }";
  } else if (rest.is_array() && !rest.as_array().empty()) {
    const std::size_t n = rest.as_array().size();
    out.out += fmt::format("{}({} element{})", name, n, n == 1 ? "" : "s");
  } else {
    out.out += name;
  }
  return std::move(out.out);
}

}  // namespace wendro::rec
