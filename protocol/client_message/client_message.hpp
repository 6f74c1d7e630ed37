#pragma once
// ClientMessage: a client request, a kind and its payload.
//
// Reading a text: envelope and syntax errors end with " at line L column C"; payload errors
// carry no position and win over trailing characters. A tag that names no kind reads as Unknown.

#include <string>
#include <string_view>

#include "protocol/message_set/typed_message.hpp"
#include "protocol/client_message/kind.hpp"

namespace wendro {

struct ClientMessage : rec::TypedMessage<ClientMessage, ClientMessageKind, client_message_set> {};

Result<ClientMessage> read_client_message(std::string_view text);
// A message held in a buffered value (carried inside another record's member): no positions.
Result<ClientMessage> read_client_message_value(const json::Value& v);
// The kind a tag names: an exact, whole-text match; any other text is Unknown.
ClientMessageKind client_message_kind_from_tag(std::string_view tag);
std::string to_json(const ClientMessage& m);
// Appends the compact JSON text to `out`.
void write_client_message(const ClientMessage& m, std::string& out);
void write(const ClientMessage& m, json::Writer& w);
// The debug form: the kind's name and its payload's fields ("{:#}" form when expanded).
std::string debug(const ClientMessage& m, bool expanded = false);
// The one-line debug form, as log events and refusal texts show a request.
std::string describe_client_message(const ClientMessage& m);

}  // namespace wendro
