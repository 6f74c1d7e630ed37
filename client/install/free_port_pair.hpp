#pragma once
// The client port an installer proposes when nothing names one: the first port p of 9178,
// 9180, ..., 9498 such that p and p + 1 (the peer port of a cluster node) can both be listened
// on. Each probe socket is closed before the next opens, so nothing is held afterwards, and
// nothing is reserved: the pair is free at the moment of the probe only.

#include <cstdint>
#include <optional>

namespace wendro::client {

inline constexpr std::uint16_t kFirstPortCandidate = 9178;
inline constexpr std::uint16_t kLastPortCandidate = 9498;

// True when a TCP socket on 0.0.0.0:port can be bound and listened on (no address reuse).
bool can_listen_on(std::uint16_t port);

// None when every candidate pair is taken.
std::optional<std::uint16_t> find_free_port_pair();

}  // namespace wendro::client
