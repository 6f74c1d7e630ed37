#pragma once
// How long, and how far, a server's close drains what its client still sends: a close with the
// client's bytes unread would make the kernel answer with a reset, which can cost the client
// the answer written just before; a client sending without pause costs at most this much work.

#include <chrono>
#include <cstddef>

namespace wendro::net {

// The most a drain before a close reads.
inline constexpr std::size_t kDrainBytes = 1024 * 1024;
// How long a WebSocket's teardown, or a sign-in refused before its end, drains.
inline constexpr std::chrono::milliseconds kTeardownLinger{1000};

}  // namespace wendro::net
