#pragma once
// The kinds of a client request, in declaration order (the table is kinds.def).

#include <cstddef>
#include <cstdint>

namespace wendro {

namespace rec {
class MessageSet;
}

enum class ClientMessageKind : std::uint16_t {
#define WENDRO_KIND(Name, tag, shape, ...) Name,
#include "protocol/client_message/kinds.def"
#undef WENDRO_KIND
};

// The kind table with the payload declarations attached to it.
const rec::MessageSet& client_message_set();

}  // namespace wendro
