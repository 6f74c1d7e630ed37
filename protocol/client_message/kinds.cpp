// The kind table of ClientMessage. It includes no payload header: payload declarations attach
// themselves to the set when the program starts.

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"

namespace wendro {
namespace {

#define WENDRO_KIND(Name, tag, shape) rec::KindDesc{#Name, tag, rec::KindShape::shape},
constexpr rec::KindDesc kKinds[] = {
#include "protocol/client_message/kinds.def"
};
#undef WENDRO_KIND

constexpr std::span<const rec::TagAlias> kAliases{};

}  // namespace

const rec::MessageSet& client_message_set() {
  static const rec::MessageSet set("ClientMessage", "type", kKinds, kAliases, static_cast<int>(ClientMessageKind::Unknown));
  return set;
}

}  // namespace wendro
