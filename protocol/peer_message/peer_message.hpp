#pragma once
// PeerMessage: a message between cluster peers, a kind and its payload.
//
// Reading a text: envelope and syntax errors end with " at line L column C"; payload errors
// carry no position and win over trailing characters. A tag that names no kind is refused, listing every accepted tag.

#include <string>
#include <string_view>

#include "protocol/message_set/typed_message.hpp"
#include "protocol/peer_message/kind.hpp"

namespace wendro {

struct PeerMessage : rec::TypedMessage<PeerMessage, PeerMessageKind, peer_message_set> {};

Result<PeerMessage> read_peer_message(std::string_view text);
// A message held in a buffered value (carried inside another record's member): no positions.
Result<PeerMessage> read_peer_message_value(const json::Value& v);
std::string to_json(const PeerMessage& m);
// The JSON text, or the writer's error when a value has no JSON form (a path that is not UTF-8).
Result<std::string> write_peer_message(const PeerMessage& m);
void write(const PeerMessage& m, json::Writer& w);
// The debug form: the kind's name and its payload's fields ("{:#}" form when expanded).
std::string debug(const PeerMessage& m, bool expanded = false);

}  // namespace wendro
