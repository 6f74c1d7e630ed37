#pragma once
// A plain WebSocket client of the test daemon on 127.0.0.1: scripted exchanges, and the
// project's own handshake client (identity proof, pairing) over the same connection.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/client_auth/client_auth.hpp"

namespace wendro::daemon::handshake_test {

struct Exchange {
  std::vector<std::string> replies;  // each text frame received, in order
  bool closed = false;               // the node ended the connection
};

// Sends each frame and reads one reply after it (nothing sent for an empty frame); stops when
// the node closes the connection or sends nothing within `wait`.
Exchange exchange(unsigned short port, const std::vector<std::string>& frames,
                  std::chrono::milliseconds wait = std::chrono::seconds(5));

// The project's client: identity proof, then `auth` with the token; the auth_result text.
client_auth::HandshakeResult<std::string> prove_then_auth(unsigned short port, const std::string& token,
                                                          const identity::NodeIdentity& presented);
client_auth::HandshakeResult<client_auth::PairingOutcome> pair(unsigned short port,
                                                               const identity::NodeIdentity& presented,
                                                               const std::string& typed_secret);

}  // namespace wendro::daemon::handshake_test
