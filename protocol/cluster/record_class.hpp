#pragma once
// The classes of replicated cluster state; also the names of the tables that hold them.

#include <cstddef>
#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class RecordClass : std::uint8_t {
  Sessions,
  Projects,
  Teams,
  SshConnections,
  SshCredentials,
  AgentDocs,
  AgentAssets,
  AgentVars,
  Knowledge,
  Agents,
  RemovedAgents,
  AgentWorkspaces,
  Plugins,
  TimeProjects,
  TimeEntries,
  TimeSyncs,
  TimeConnectors,
  ReadMarks,
  FactoryProjects,
  FactoryBoards,
  FactoryCards,
  FactoryCardEntries,
  LocalTeams,
  FactoryDefaults,
  CompanyMessages,
  CompanyMemory,
};
REC_DECLARE(RecordClass)
inline constexpr std::size_t kRecordClassCount = static_cast<std::size_t>(RecordClass::CompanyMemory) + 1;

}  // namespace wendro
