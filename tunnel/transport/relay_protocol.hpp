#pragma once
// What an endpoint and its relay say over their WebSocket, in binary messages. The relay opens
// with a challenge of 32 random bytes; the endpoint answers with its 32-byte id and an Ed25519
// signature of the context text and the challenge, which proves it holds the id's key. From
// then on each message is one QUIC datagram: to the relay, behind the 32-byte id it is for; from
// the relay, behind the 32-byte id it came from. A datagram for an id the relay does not know is
// dropped.

#include <cstddef>
#include <string_view>

namespace wendro::tunnel {

inline constexpr std::string_view kRelaySignatureContext = "wendro tunnel relay v1";
inline constexpr std::size_t kRelayChallengeSize = 32;
inline constexpr std::size_t kRelayIdSize = 32;
inline constexpr std::size_t kRelaySignatureSize = 64;
// The WebSocket path the relay serves.
inline constexpr std::string_view kRelayTarget = "/relay";

}  // namespace wendro::tunnel
