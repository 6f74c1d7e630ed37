#pragma once
// A message of one set with its kind enumeration: ClientMessage, ServerMessage, PeerMessage.

#include <string>
#include <string_view>

#include "protocol/message_set/message_set.hpp"

namespace wendro::rec {

// Derived is the message type itself (ClientMessage ...), so that make() and of() return it.
template <class Derived, class KindEnum, const MessageSet& (*Set)()>
struct TypedMessage {
  using Kind = KindEnum;
  static const MessageSet& set() { return Set(); }

  KindEnum kind{};
  Box payload;

  // The payload when it is of type P (the kind's declared payload), else null.
  template <class P>
  const P* get() const {
    return payload.get<P>();
  }
  // A message of the kind whose payload P is.
  template <class P>
  static Derived make(P p) {
    Derived m;
    m.kind = static_cast<KindEnum>(describe<P>().kind);
    m.payload = Box::of_payload(std::move(p));
    return m;
  }
  // A message of a kind without payload.
  static Derived of(KindEnum k) {
    Derived m;
    m.kind = k;
    return m;
  }
  std::string_view tag() const { return Set().kinds()[static_cast<std::size_t>(kind)].tag; }
  std::string_view name() const { return Set().kinds()[static_cast<std::size_t>(kind)].name; }
};

template <class M>
Result<M> from_message(Result<Message> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  M m;
  m.kind = static_cast<typename M::Kind>(r->kind);
  m.payload = std::move(r->payload);
  return m;
}

template <class M>
std::uint16_t kind_index(const M& m) {
  return static_cast<std::uint16_t>(m.kind);
}

}  // namespace wendro::rec
