// The kind table of PeerMessage. It includes no payload header: payload declarations attach
// themselves to the set when the program starts.

#include "protocol/peer_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"

namespace wendro {
namespace {

#define WENDRO_KIND(Name, tag, shape) rec::KindDesc{#Name, tag, rec::KindShape::shape},
constexpr rec::KindDesc kKinds[] = {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND

#define WENDRO_KIND(Name, tag, shape)
#define WENDRO_KIND_ALIAS(tag, Name) rec::TagAlias{tag, static_cast<std::uint16_t>(PeerMessageKind::Name)},
constexpr rec::TagAlias kAliases[] = {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND
#undef WENDRO_KIND_ALIAS

}  // namespace

const rec::MessageSet& peer_message_set() {
  static const rec::MessageSet set("PeerMessage", "type", kKinds, kAliases, -1);
  return set;
}

}  // namespace wendro
