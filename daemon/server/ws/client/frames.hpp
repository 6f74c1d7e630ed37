#pragma once
// Turning one WebSocket message of an authenticated client into a request: JSON text, binary
// input frames (terminal input), and chunk frames reassembled into one JSON text. Every fault
// of the client's input is an error text for the client ("invalid message: ..."); nothing here
// ends the connection.

#include <string>
#include <string_view>
#include <variant>

#include "protocol/client_message/client_message.hpp"
#include "util/chunked/reassembly.hpp"

namespace wendro::daemon::server {

struct FrameNothing {};  // a piece of a chunked message: nothing to do yet
struct FrameIgnored {};  // a binary frame no client sends: ignored
struct FrameError {
  std::string text;
};
// A request of a kind this node does not know, with the "type" it named (cut to 64
// characters, or "unknown" when there was none that is a string).
struct FrameUnknown {
  std::string request_type;
};
using DecodedFrame = std::variant<FrameNothing, FrameIgnored, FrameError, FrameUnknown, ClientMessage>;

DecodedFrame decode_client_frame(bool text, std::string_view data, chunked::ChunkAssembler& chunks);

}  // namespace wendro::daemon::server
