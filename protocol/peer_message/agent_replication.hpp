#pragma once
// Payloads that replicate durable agents (records, transcript lines, workspaces, reads and
// removals), pull agent content on demand, and rename or forget nodes.

#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/agent/record.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct AgentUpserted {
  AgentRecord agent;
};
REC_DECLARE(AgentUpserted)

struct AgentLineAppended {
  Uuid agent_id;
  AgentTranscriptEntry entry;
  std::optional<std::string> conversation_id;  // none leaves the agent's conversation id as it is
};
REC_DECLARE(AgentLineAppended)

struct AgentLinesAppended {
  Uuid agent_id;
  std::vector<AgentTranscriptEntry> entries;
};
REC_DECLARE(AgentLinesAppended)

struct AgentWorkspaceUpdated {
  Uuid agent_id;
  Timestamp updated_at;
  AgentWorkspaceChange change;
};
REC_DECLARE(AgentWorkspaceUpdated)

struct AgentRead {
  Uuid agent_id;
  Timestamp read_at;
};
REC_DECLARE(AgentRead)

struct AgentRemoved {
  Uuid agent_id;
  Timestamp removed_at;
};
REC_DECLARE(AgentRemoved)

struct AgentContentRequest {
  std::vector<AgentContentWant> wants;
};
REC_DECLARE(AgentContentRequest)

struct AgentContent {
  AgentRecord agent;
};
REC_DECLARE(AgentContent)

struct PeerRenameNode {
  std::optional<std::string> name;  // none removes the display name
};
REC_DECLARE(PeerRenameNode)

struct PeerDisplayNameUpdate {
  std::optional<std::string> name;
};
REC_DECLARE(PeerDisplayNameUpdate)

struct PeerForgetNode {
  Uuid node_id;
  std::vector<std::string> peer_addresses;
};
REC_DECLARE(PeerForgetNode)

}  // namespace wendro::peer_message
