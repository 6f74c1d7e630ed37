// The kind table of ServerMessage. It includes no payload header: payload declarations attach
// themselves to the set when the program starts.

#include "protocol/server_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"

namespace wendro {
namespace {

#define WENDRO_KIND(Name, tag, shape) rec::KindDesc{#Name, tag, rec::KindShape::shape},
constexpr rec::KindDesc kKinds[] = {
#include "protocol/server_message/kinds.def"
};
#undef WENDRO_KIND

constexpr std::span<const rec::TagAlias> kAliases{};

}  // namespace

const rec::MessageSet& server_message_set() {
  static const rec::MessageSet set("ServerMessage", "type", kKinds, kAliases, static_cast<int>(ServerMessageKind::Unknown));
  return set;
}

}  // namespace wendro
