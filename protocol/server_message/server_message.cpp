/*
 * Converts server messages between JSON and the typed ServerMessage. The readers let the generic
 * message code work against the one server message set, then wrap its result; the writers go the
 * other way, using the message's kind as an index into that set. Kind and payload must therefore
 * agree.
 */
#include "protocol/server_message/server_message.hpp"

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro {

Result<ServerMessage> read_server_message(std::string_view text) {
  return rec::from_message<ServerMessage>(rec::read_message(server_message_set(), text));
}

Result<ServerMessage> read_server_message_value(const json::Value& v) {
  return rec::from_message<ServerMessage>(rec::read_message_value(server_message_set(), v));
}

// One bad element fails the whole list; no partial result is returned.
Result<std::vector<ServerMessage>> read_server_message_list(std::string_view text) {
  auto list = rec::read_message_list(server_message_set(), text);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<ServerMessage> out;
  out.reserve(list->size());
  // Dereferenced unchecked: read errors were already returned above, and these are complete
  // messages.
  for (rec::Message& m : *list) out.push_back(*rec::from_message<ServerMessage>(std::move(m)));
  return out;
}

// A negative index means no match and becomes the set's fallback, so enum values must follow the
// set's order.
ServerMessageKind server_message_kind_from_tag(std::string_view tag) {
  const rec::MessageSet& set = server_message_set();
  const int kind = set.find(tag);
  return static_cast<ServerMessageKind>(kind < 0 ? set.fallback() : kind);
}

void write_server_message(const ServerMessage& m, std::string& out) { out += to_json(m); }

std::string to_json(const ServerMessage& m) { return rec::message_to_json(server_message_set(), rec::kind_index(m), m.payload); }

// Goes through the JSON text, so it costs a write and a parse; if parsing fails, a default Value
// is returned.
json::Value to_value(const ServerMessage& m) {
  auto v = json::parse(to_json(m));
  if (!v) return json::Value();
  json::normalise(*v);
  return std::move(*v);
}

void write(const ServerMessage& m, json::Writer& w) { rec::write_message(server_message_set(), rec::kind_index(m), m.payload, w); }

std::string debug(const ServerMessage& m, bool expanded) {
  return rec::debug_message(server_message_set(), rec::kind_index(m), m.payload, expanded);
}

}  // namespace wendro
