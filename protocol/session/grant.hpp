#pragma once
// Whom a session credential stands for: the record the daemon signs into the credential it
// hands to an agent or a coding tool in place of the node's own token.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The kind of chat that `chat` names; "agent" also when there is no chat.
enum class SessionGrantKind : std::uint8_t { Agent, Assistant };
REC_DECLARE(SessionGrantKind)

struct SessionGrant {
  SessionGrantKind s{};
  std::string u;            // the operating-system user the credential acts for
  std::optional<Uuid> sid;  // the session the credential belongs to
  std::optional<Uuid> chat;  // the agent or assistant chat it belongs to
};
REC_DECLARE(SessionGrant)

}  // namespace wendro
