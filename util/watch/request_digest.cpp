/*
 * Hashes a tool permission request as one JSON object built from its four parts, so a change deep
 * inside the input changes the digest too.
 */
#include "util/watch/request_digest.hpp"

#include "util/crypto/hash.hpp"
#include "util/json/writer.hpp"

namespace wendro::watch {

std::string request_digest(std::string_view agent_id, std::string_view request_id, std::string_view tool_name,
                           const json::Value& input) {
  json::Object members;
  members.push_back({.key = "agent_id", .value = json::Value(agent_id)});
  members.push_back({.key = "request_id", .value = json::Value(request_id)});
  members.push_back({.key = "tool_name", .value = json::Value(tool_name)});
  members.push_back({.key = "input", .value = input});
  // The canonical text makes the hash independent of the order in which the input's members
  // arrived.
  const std::string text = json::to_canonical(json::Value(std::move(members)));
  return crypto::sha256_hex(crypto::as_bytes(text));
}

}  // namespace wendro::watch
