#pragma once
// The kinds of a server reply or event, in declaration order (the table is kinds.def).

#include <cstddef>
#include <cstdint>

namespace wendro {

namespace rec {
class MessageSet;
}

enum class ServerMessageKind : std::uint16_t {
#define WENDRO_KIND(Name, tag, shape, ...) Name,
#include "protocol/server_message/kinds.def"
#undef WENDRO_KIND
};

// The kind table with the payload declarations attached to it.
const rec::MessageSet& server_message_set();

}  // namespace wendro
