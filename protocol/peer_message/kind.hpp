#pragma once
// The kinds of a message between cluster peers, in declaration order (the table is kinds.def).

#include <cstddef>
#include <cstdint>

namespace wendro {

namespace rec {
class MessageSet;
}

enum class PeerMessageKind : std::uint16_t {
#define WENDRO_KIND(Name, tag, shape) Name,
#include "protocol/peer_message/kinds.def"
#undef WENDRO_KIND
};

// The kind table with the payload declarations attached to it.
const rec::MessageSet& peer_message_set();

}  // namespace wendro
