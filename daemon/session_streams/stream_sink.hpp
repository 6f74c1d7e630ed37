#pragma once
// Where a connection's output forwarders put what they send: the output fan-in (one item per
// output chunk) and the push queue of JSON messages for the client. The connection's own sink
// delivers each output item at once: in-band markers become their messages, output the client
// must not see twice is dropped, and the rest is queued for the writer as a binary output
// frame. Plain output is refused as full while the writer holds half the backlog a session may
// reach there, so that forwarders wait in the ring rather than make the writer drop a session's
// backlog and ask the connection to resync it.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/session_streams/conn_streams.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/bounded_queue.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_streams {

struct FanInItem {
  Uuid session_id;
  std::uint64_t seq = 0;
  std::string payload;
  bool own_frame = false;  // never joined with the session's other chunks in one frame
};

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Output without waiting: accepted, full (the item is not taken) or closed.
  virtual QueuePush offer_output(FanInItem item) = 0;
  // Output, waiting for room; false once the fan-in is closed.
  virtual boost::asio::awaitable<bool> push_output(FanInItem item) = 0;
  // A message for the client without waiting.
  virtual QueuePush offer_message(const ServerMessage& message) = 0;
  // A message for the client, waiting for room; false once the queue is closed.
  virtual boost::asio::awaitable<bool> push_message(const ServerMessage& message) = 0;
};

// The connection's sink over its outbound handle; the stream state gives the drop rules.
std::shared_ptr<StreamSink> connection_sink(server::ClientOutbound out, std::shared_ptr<ConnStreams> streams);

// One output item as the connection delivers it: a resize marker becomes `pty_resize_boundary`
// (a malformed one is dropped), a status line is passed on as text (a `session_killed` or
// `session_completed` one also ends the session's forwarder on this connection), and plain
// output is dropped while the session awaits a resync or when a history reply already gave it;
// everything queued in the session's order. Fails with "ws writer task closed".
Result<void> deliver_session_output(const server::ClientOutbound& out, ConnStreams& streams, FanInItem item);

}  // namespace wendro::daemon::session_streams
