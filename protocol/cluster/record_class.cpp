#include "protocol/cluster/record_class.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The "chat" spellings are the names older nodes still send.
REC_ENUM(RecordClass, V(Sessions, "sessions"), V(Projects, "projects"), V(Teams, "teams"),
         V(SshConnections, "ssh_connections"), V(SshCredentials, "ssh_credentials"), V(AgentDocs, "agent_docs"),
         V(AgentAssets, "agent_assets"), V(AgentVars, "agent_vars"), V(Knowledge, "knowledge"),
         V(Agents, "agents").alias("chats"), V(RemovedAgents, "removed_agents").alias("removed_chats"),
         V(AgentWorkspaces, "agent_workspaces").alias("chat_workspaces"), V(Plugins, "plugins"),
         V(TimeProjects, "time_projects"), V(TimeEntries, "time_entries"), V(TimeSyncs, "time_syncs"),
         V(TimeConnectors, "time_connectors"), V(ReadMarks, "read_marks"), V(FactoryProjects, "factory_projects"),
         V(FactoryBoards, "factory_boards"), V(FactoryCards, "factory_cards"),
         V(FactoryCardEntries, "factory_card_entries"), V(LocalTeams, "local_teams"),
         V(FactoryDefaults, "factory_defaults"), V(CompanyMessages, "company_messages"),
         V(CompanyMemory, "company_memory"))

}  // namespace wendro
