#pragma once
// The JSON columns of an agent row, checked against the records they hold. The store keeps the
// texts as they are; a text is accepted for writing, and read back, only when it reads as its
// record, so one bad value can never make every later agent load fail.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/engine/sql.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

// Success when `text` reads as a T; otherwise the reader's error under `message`.
template <class T>
Result<void> check_record_json(std::string_view text, std::string_view message) {
  auto read = rec::read_text<T>(text);
  if (!read) return fail_with(read.error(), message);
  return {};
}

inline Result<void> check_attachments_json(std::string_view text, std::string_view message) {
  return check_record_json<std::vector<AgentAttachment>>(text, message);
}
inline Result<void> check_owner_json(std::string_view text, std::string_view message) {
  return check_record_json<ClientIdentity>(text, message);
}
inline Result<void> check_team_link_json(std::string_view text, std::string_view message) {
  return check_record_json<AgentTeamLink>(text, message);
}
inline Result<void> check_factory_link_json(std::string_view text, std::string_view message) {
  return check_record_json<AgentFactoryLink>(text, message);
}

// The strings of a JSON array of strings, or the reader's error under `message`.
inline Result<std::vector<std::string>> read_string_list(std::string_view text, std::string_view message) {
  auto read = rec::read_text<std::vector<std::string>>(text);
  if (!read) return fail_with(read.error(), message);
  return std::move(*read);
}

}  // namespace wendro::db
