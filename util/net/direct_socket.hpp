#pragma once
// A ByteStream whose bytes travel over a TCP socket with nothing of the stream's own in
// between: the WebSocket over it (util/net/websocket/impl.hpp) then reads and writes that
// socket itself, so each operation skips the stream's type-erased completion (a handler held
// on the heap and a hop through its executor) and runs as over a bare socket.

#include "util/net/socket_fwd.hpp"

namespace wendro::net {

class DirectSocket {
 public:
  // The socket an operation started now may use directly; none while it must go through the
  // stream (a deadline the stream enforces with a timer of its own is armed).
  virtual TcpSocket* direct_socket() = 0;

 protected:
  ~DirectSocket() = default;
};

}  // namespace wendro::net
