#pragma once
// ServerMessage: a server reply or event, a kind and its payload.
//
// Reading a text: envelope and syntax errors end with " at line L column C"; payload errors
// carry no position and win over trailing characters. A tag that names no kind reads as Unknown.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/message_set/typed_message.hpp"
#include "protocol/server_message/kind.hpp"

namespace wendro {

struct ServerMessage : rec::TypedMessage<ServerMessage, ServerMessageKind, server_message_set> {};

Result<ServerMessage> read_server_message(std::string_view text);
// A message held in a buffered value (carried inside another record's member): no positions.
Result<ServerMessage> read_server_message_value(const json::Value& v);
// A JSON array of server messages, each read as read_server_message reads one.
Result<std::vector<ServerMessage>> read_server_message_list(std::string_view text);
// The kind a tag names: an exact, whole-text match; any other text is Unknown.
ServerMessageKind server_message_kind_from_tag(std::string_view tag);
std::string to_json(const ServerMessage& m);
// Appends the compact JSON text to `out`.
void write_server_message(const ServerMessage& m, std::string& out);
void write(const ServerMessage& m, json::Writer& w);
// The in-memory value, for code that looks into a message: each object's members sorted by
// key, so "type" need not come first; keys the text leaves out are absent.
json::Value to_value(const ServerMessage& m);
// The debug form: the kind's name and its payload's fields ("{:#}" form when expanded).
std::string debug(const ServerMessage& m, bool expanded = false);

}  // namespace wendro
