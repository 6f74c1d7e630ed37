#pragma once
// Asking the daemon on this machine who it is, over its plain HTTP route `/identify`, without a
// login or a WebSocket: the raw probe the node checks use (127.0.0.1 only, a fixed HTTP/1.0
// request, every byte until the peer closes), and the install's wait for the identity of the
// daemon it has just started.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::client::install {

inline constexpr std::string_view kIdentifyProbeRequest = "GET /identify HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// The whole answer of 127.0.0.1:`port`, unparsed; `limit` covers connecting, sending and
// reading (a peer that never closes ends it as a failure).
Result<std::string> probe_identify(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(3));

// One GET /identify over HTTP/1.1 to `host`:`port` every 500 ms until a 200 whose JSON body
// has a string "identity"; none once `deadline` has passed.
std::optional<std::string> fetch_daemon_identity(std::string_view host, std::uint16_t port,
                                                 std::chrono::milliseconds deadline = std::chrono::seconds(10));

// The identity of one HTTP answer: status 200 in the first line, valid UTF-8, a JSON body
// with a string member "identity".
std::optional<std::string> identity_of_answer(std::string_view answer);

}  // namespace wendro::client::install
