// The kind tables of the message sets, each built from its kinds.def. They include no payload
// header: payload declarations attach themselves to their set when the program starts.

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/kind.hpp"
#include "protocol/server_message/kind.hpp"

namespace wendro {
namespace {

#define WENDRO_KIND(Name, tag, shape, ...) rec::KindDesc{#Name, tag, rec::KindShape::shape},
constexpr rec::KindDesc kClientKinds[] = {
#include "protocol/client_message/kinds.def"
};
constexpr rec::KindDesc kServerKinds[] = {
#include "protocol/server_message/kinds.def"
};
constexpr rec::KindDesc kPeerKinds[] = {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND

#define WENDRO_KIND(Name, tag, shape, ...)
#define WENDRO_KIND_ALIAS(tag, Name) rec::TagAlias{tag, static_cast<std::uint16_t>(PeerMessageKind::Name)},
constexpr rec::TagAlias kPeerAliases[] = {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND
#undef WENDRO_KIND_ALIAS

// One set per table, made on first use.
template <const auto& kinds, const auto& aliases>
const rec::MessageSet& message_set(std::string_view name, int fallback) {
  static const rec::MessageSet set(name, "type", kinds, aliases, fallback);
  return set;
}

constexpr std::span<const rec::TagAlias> kNoAliases{};

}  // namespace

const rec::MessageSet& client_message_set() {
  return message_set<kClientKinds, kNoAliases>("ClientMessage", static_cast<int>(ClientMessageKind::Unknown));
}

const rec::MessageSet& server_message_set() {
  return message_set<kServerKinds, kNoAliases>("ServerMessage", static_cast<int>(ServerMessageKind::Unknown));
}

// A tag not in the peer table is an error: the set has no fallback kind.
const rec::MessageSet& peer_message_set() { return message_set<kPeerKinds, kPeerAliases>("PeerMessage", -1); }

}  // namespace wendro
