#pragma once
// The web relay hello: the first thing a trusted web relay sends on a relayed connection, on a
// unidirectional stream of raw JSON, naming the browser client it relays.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::tunnel {

inline constexpr std::size_t kMaxWebRelayHello = 1024;

// The client id of a hello `{"client_id": "<1 to 64 lowercase hex>"}`; other keys are ignored.
Result<std::string> parse_web_relay_hello(std::string_view hello);

}  // namespace wendro::tunnel
