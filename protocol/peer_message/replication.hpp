#pragma once
// Payloads that replicate one shared record between nodes: an upsert carries the whole record,
// a removal only its id. Records whose type is not declared yet travel as the JSON value they
// came as, so that nothing of them is lost on the way.
//
// The payloads of sessions, projects, SSH records and the agents' configuration have headers of
// their own (replication_*.hpp), for the files that need no other record type; this one
// includes them, so that it still names every payload.

#include <vector>

#include "protocol/agent/sync.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/cluster/local_team.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"
#include "protocol/peer_message/replication_projects.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "protocol/peer_message/replication_ssh.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct KnowledgeUpserted {
  KnowledgeEntry entry;
};
REC_DECLARE(KnowledgeUpserted)

struct PluginUpserted {
  PluginRecord record;
};
REC_DECLARE(PluginUpserted)

struct TimeProjectUpserted {
  TimeProject project;
};
REC_DECLARE(TimeProjectUpserted)

struct AgentWorkspaceUpserted {
  AgentWorkspaceRecord record;
};
REC_DECLARE(AgentWorkspaceUpserted)

struct TimeEntryUpserted {
  TimeEntry entry;
};
REC_DECLARE(TimeEntryUpserted)

struct TimeSyncUpserted {
  TimeSyncRecord record;
};
REC_DECLARE(TimeSyncUpserted)

struct TimeConnectorUpserted {
  TimeConnectorConfig config;
};
REC_DECLARE(TimeConnectorUpserted)

struct FactoryProjectUpserted {
  FactoryProject project;
};
REC_DECLARE(FactoryProjectUpserted)

struct FactoryBoardUpserted {
  FactoryProjectBoard board;
};
REC_DECLARE(FactoryBoardUpserted)

struct FactoryCardUpserted {
  FactoryCard card;
};
REC_DECLARE(FactoryCardUpserted)

struct FactoryCardEntryAdded {
  FactoryCardEntry entry;
};
REC_DECLARE(FactoryCardEntryAdded)

struct LocalTeamUpserted {
  LocalTeam team;
};
REC_DECLARE(LocalTeamUpserted)

struct FactoryDefaultsUpserted {
  FactoryDefaults defaults;
};
REC_DECLARE(FactoryDefaultsUpserted)

struct CompanyMessageAdded {
  CompanyMessageRecord record;
};
REC_DECLARE(CompanyMessageAdded)

struct CompanyMemoryUpserted {
  CompanyMemoryNote note;
};
REC_DECLARE(CompanyMemoryUpserted)

struct ReadMarksSet {
  std::vector<ReadMark> marks;
};
REC_DECLARE(ReadMarksSet)

}  // namespace wendro::peer_message
