#pragma once
// The replication payloads of the agents' shared configuration: documents, assets and
// variables.

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct AgentDocUpserted {
  AgentDocRecord record;
};
REC_DECLARE(AgentDocUpserted)

struct AgentDocRemoved {
  Uuid id;
};
REC_DECLARE(AgentDocRemoved)

struct AgentAssetUpserted {
  AgentAssetRecord record;
};
REC_DECLARE(AgentAssetUpserted)

struct AgentVarsUpdated {
  AgentVarsRecord record;
};
REC_DECLARE(AgentVarsUpdated)

}  // namespace wendro::peer_message
