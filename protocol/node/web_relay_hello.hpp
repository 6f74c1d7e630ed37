#pragma once
// The first message a web relay sends on a relayed connection: the client it speaks for.

#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct WebRelayHello {
  std::string client_id;  // the node accepts only 1 to 64 lowercase hexadecimal characters
};
REC_DECLARE(WebRelayHello)

}  // namespace wendro
