/*
 * Joins the typed ClientMessage to the generic message code: reading turns text or a buffered
 * value into a message through client_message_set() and then into the typed form, while writing
 * and debug output pass that same set with the message's kind index and payload.
 */
#include "protocol/client_message/client_message.hpp"

namespace wendro {

Result<ClientMessage> read_client_message(std::string_view text) {
  return rec::from_message<ClientMessage>(rec::read_message(client_message_set(), text));
}

Result<ClientMessage> read_client_message_value(const json::Value& v) {
  return rec::from_message<ClientMessage>(rec::read_message_value(client_message_set(), v));
}

// find() gives a negative index for no match, so -1 becomes the set's fallback kind.
ClientMessageKind client_message_kind_from_tag(std::string_view tag) {
  const rec::MessageSet& set = client_message_set();
  const int kind = set.find(tag);
  return static_cast<ClientMessageKind>(kind < 0 ? set.fallback() : kind);
}

void write_client_message(const ClientMessage& m, std::string& out) { out += to_json(m); }

std::string to_json(const ClientMessage& m) { return rec::message_to_json(client_message_set(), rec::kind_index(m), m.payload); }

void write(const ClientMessage& m, json::Writer& w) { rec::write_message(client_message_set(), rec::kind_index(m), m.payload, w); }

std::string debug(const ClientMessage& m, bool expanded) {
  return rec::debug_message(client_message_set(), rec::kind_index(m), m.payload, expanded);
}

std::string describe_client_message(const ClientMessage& m) { return debug(m); }

}  // namespace wendro
