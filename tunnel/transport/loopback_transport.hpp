#pragma once
// The transport in memory, for the tests of the layers above it: stream halves joined to each
// other, and endpoints on one in-process network that connect by endpoint id. It runs on one
// executor and shares nothing with the QUIC transport but the interface.

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/transport/p2p_transport.hpp"

namespace wendro::tunnel {

// Two bidirectional streams joined end to end: what one side's send half writes, the other's
// receive half reads. Each direction buffers up to `window` bytes before a writer waits.
std::pair<StreamPair, StreamPair> memory_stream_pair(std::size_t window = 65536);

// Endpoints that reach each other by id. Each endpoint keeps the network alive.
class LoopbackNetwork {
 public:
  struct State;
  LoopbackNetwork();
  // An endpoint under `id` accepting `alpns` (none: dial-only). The same id bound twice replaces
  // the first for new connections.
  std::shared_ptr<Endpoint> bind(const crypto::Key32& id, std::vector<std::string> alpns);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wendro::tunnel
