/*
 * Reads, writes and prints peer messages by passing peer_message_set, the table of kinds, to the
 * generic message functions. On the way out the message's kind index picks the entry that handles
 * its payload.
 */
#include "protocol/peer_message/peer_message.hpp"

#include "util/json/writer.hpp"

namespace wendro {

Result<PeerMessage> read_peer_message(std::string_view text) {
  return rec::from_message<PeerMessage>(rec::read_message(peer_message_set(), text));
}

Result<PeerMessage> read_peer_message_value(const json::Value& v) {
  return rec::from_message<PeerMessage>(rec::read_message_value(peer_message_set(), v));
}

std::string to_json(const PeerMessage& m) { return rec::message_to_json(peer_message_set(), rec::kind_index(m), m.payload); }

Result<std::string> write_peer_message(const PeerMessage& m) {
  json::Writer w;
  write(m, w);
  // The writer holds on to a failure instead of returning it, so it is asked before the text is
  // taken.
  if (!w.failure().empty()) return fail(w.failure());
  return w.take();
}

void write(const PeerMessage& m, json::Writer& w) { rec::write_message(peer_message_set(), rec::kind_index(m), m.payload, w); }

std::string debug(const PeerMessage& m, bool expanded) {
  return rec::debug_message(peer_message_set(), rec::kind_index(m), m.payload, expanded);
}

}  // namespace wendro
