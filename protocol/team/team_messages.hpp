#pragma once
// Messages between team members: the team's message log and a member's numbered inbox.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct TeamAgentMessage {
  Uuid id;  // the same in the live event and in the history
  Uuid from_session_id;
  std::optional<Uuid> to_session_id;  // none: every member but the sender
  std::string payload;
  Timestamp sent_at;
  bool operator==(const TeamAgentMessage&) const = default;
};
REC_DECLARE(TeamAgentMessage)

// One message delivered into a member's inbox; `seq` counts from 1 per team and session.
struct InboxEntry {
  std::uint64_t seq = 0;
  Uuid from_session_id;
  std::string payload;
  Timestamp delivered_at;
  bool operator==(const InboxEntry&) const = default;
};
REC_DECLARE(InboxEntry)

}  // namespace wendro
