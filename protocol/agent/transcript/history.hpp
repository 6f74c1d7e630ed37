#pragma once
// Positions in an agent's transcript, the last turns of its conversation, and the agent
// program's conversations that an agent can take up again.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct AgentHistoryCursor {
  std::int64_t seq = 0;  // the transcript store's number of the entry; later entries have larger ones
  Uuid entry_id;
};
REC_DECLARE(AgentHistoryCursor)

struct AgentTailTurn {
  std::string role;  // free text: who spoke
  std::string text;
  std::optional<Timestamp> at;
  std::optional<std::string> from_agent_title;  // for a turn that came from another agent
};
REC_DECLARE(AgentTailTurn)

struct ResumableConversation {
  std::string id;  // the agent program's own identifier, not one of ours
  std::string title;
  Timestamp updated_at;
  std::optional<std::string> folder;
  std::optional<Uuid> agent_id;
};
REC_DECLARE(ResumableConversation)

}  // namespace wendro
