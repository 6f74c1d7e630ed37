#pragma once
// The three message sets (client requests, server replies and events, peer messages) share one
// envelope: a JSON object (or array) whose tag names the kind, the kind's payload keys beside
// it. A set is a kind table plus a payload box, not a std::variant, so that the file holding a
// kind table includes no payload header and a handler includes only the payloads it touches.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/rec/ops.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::json {
class Writer;
}

namespace wendro::rec {

enum class KindShape : std::uint8_t {
  unit,     // no payload
  empty,    // a payload without fields: reads and writes like a unit kind
  payload,  // a payload record
  flat,     // a payload record with a flattened part (refuses the array form)
};

struct KindDesc {
  std::string_view name;  // PascalCase, used in expected texts and the debug form
  std::string_view tag;   // exact wire tag
  KindShape shape;
};

struct TagAlias {
  std::string_view tag;  // accepted on reading, never written
  std::uint16_t kind;
};

class MessageSet {
 public:
  // `fallback`: the kind a tag that names no kind reads as, or -1 to refuse it.
  MessageSet(std::string_view name, std::string_view tag_key, std::span<const KindDesc> kinds,
             std::span<const TagAlias> aliases, int fallback);

  std::string_view name() const { return name_; }
  std::string_view tag_key() const { return tag_key_; }
  std::span<const KindDesc> kinds() const { return kinds_; }
  std::span<const TagAlias> aliases() const { return aliases_; }
  int fallback() const { return fallback_; }

  // Kind index of an exact tag (or alias), or -1.
  int find(std::string_view tag) const;
  using PayloadGetter = const RecordDesc& (*)();
  // The payload declared for a kind (built on first use), or null (a unit kind, or one not
  // declared yet).
  const RecordDesc* payload(std::size_t kind) const;
  // Called once per payload declaration when the program starts; false (and not attached)
  // when the kind is out of range.
  bool attach(std::size_t kind, PayloadGetter payload) const;
  // The names of the kinds that carry fields but have no payload declaration yet.
  std::vector<std::string_view> undeclared() const;
  // Mistakes in the payloads attached so far (a payload on a unit kind, a name, set or kind
  // index that does not match its kind, a record not declared as a payload, a flattened part
  // on a kind that is not flat or the reverse). Builds every attached payload.
  std::vector<std::string> check() const;

 private:
  std::string_view name_, tag_key_;
  std::span<const KindDesc> kinds_;
  std::span<const TagAlias> aliases_;
  int fallback_;
  mutable std::vector<PayloadGetter> payloads_;  // filled by attach() at start-up
  // Tags and aliases by hash, open addressing: a lookup per message compares one or two tags.
  struct Slot {
    std::string_view tag;  // empty: a free slot
    std::uint16_t kind = 0;
  };
  std::vector<Slot> slots_;  // a power of two, at most half full
  int empty_tag_kind_ = -1;
};

// Attaches a payload declaration to its set during static initialisation.
struct PayloadAttachment {
  PayloadAttachment(const MessageSet& set, std::size_t kind, MessageSet::PayloadGetter payload) {
    set.attach(kind, payload);
  }
};

// Owns one payload, described by its record declaration. A kind whose payload is not declared
// yet keeps what stood beside the tag, as read (an object of members or an array of elements).
class Box {
 public:
  Box() = default;
  ~Box();
  Box(const Box& other);
  Box& operator=(const Box& other);
  Box(Box&& other) noexcept;
  Box& operator=(Box&& other) noexcept;

  template <class P>
  static Box of(P payload) {
    Box b;
    b.desc_ = &describe<P>();
    b.data_ = new P(std::move(payload));
    b.destroy_ = [](void* p) { delete static_cast<P*>(p); };
    b.clone_ = [](const void* p) -> void* { return new P(*static_cast<const P*>(p)); };
    return b;
  }
  // A message payload (declared with REC_CLIENT_PAYLOAD and the like): the box takes its
  // descriptor's destroy and clone, so that a file that makes a message does not generate the
  // payload's copy again.
  template <class P>
  static Box of_payload(P payload) {
    return adopt(describe<P>(), new P(std::move(payload)));
  }
  // Takes a payload created by the descriptor's make().
  static Box adopt(const RecordDesc& desc, void* data);
  static Box buffered(json::Value rest);

  template <class P>
  const P* get() const {
    return desc_ == &describe<P>() ? static_cast<const P*>(data_) : nullptr;
  }
  template <class P>
  P* get() {
    return desc_ == &describe<P>() ? static_cast<P*>(data_) : nullptr;
  }
  const RecordDesc* desc() const { return desc_; }
  const void* data() const { return data_; }
  const json::Value& rest() const;  // members kept for an undeclared payload (null otherwise)

 private:
  void clear();
  const RecordDesc* desc_ = nullptr;
  void* data_ = nullptr;
  void (*destroy_)(void*) = nullptr;
  void* (*clone_)(const void*) = nullptr;
  // Behind a pointer: nearly every box holds a declared payload, and moving a message then
  // moves three pointers rather than a Value.
  std::unique_ptr<json::Value> rest_;
};

// A message of any set: its kind's index and its payload.
struct Message {
  std::uint16_t kind = 0;
  Box payload;
};

// Reads a message from a whole text: envelope and syntax errors end with " at line L column
// C", payload errors carry none, and a payload error wins over trailing characters.
Result<Message> read_message(const MessageSet& set, std::string_view text);
// The same read by walking the envelope with every member buffered first: what read_message
// falls back on for any text it does not read in one pass, callable on its own so that the
// two readers can be compared.
Result<Message> read_message_walked(const MessageSet& set, std::string_view text);
// Reads a message held in a buffered value (a request carried inside another record's member).
Result<Message> read_message_value(const MessageSet& set, const json::Value& v);
// A JSON array of messages ("invalid type: <found>, expected a sequence" otherwise).
Result<std::vector<Message>> read_message_list(const MessageSet& set, std::string_view text);

void write_message(const MessageSet& set, std::uint16_t kind, const Box& payload, json::Writer& w);
std::string message_to_json(const MessageSet& set, std::uint16_t kind, const Box& payload);
std::string debug_message(const MessageSet& set, std::uint16_t kind, const Box& payload, bool expanded);

}  // namespace wendro::rec
