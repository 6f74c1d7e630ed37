#pragma once
// What an agent's transcript lines carry beside their text: why a turn failed, where a
// delivered message came from (another agent or a report), and the files a user handed over.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class AgentFailureKind : std::uint8_t {
  CliMissing,
  CliOutdated,
  AuthRequired,
  ModelUnavailable,
  UsageLimit,
  Overloaded,
  Network,
  ContextTooLong,
  Crashed,
  Unknown,
};
REC_DECLARE(AgentFailureKind)

// What the user can do about a failed turn.
enum class AgentRecovery : std::uint8_t { UpdateCli, Retry, WaitForReset };
REC_DECLARE(AgentRecovery)

struct AgentFailure {
  AgentFailureKind kind{};
  std::string detail;
  std::optional<AgentRecovery> recovery;
  std::optional<std::uint64_t> retry_in_ms;
  bool echo = false;  // the transcript store skips lines whose failure has it
};
REC_DECLARE(AgentFailure)

struct AgentFromAgent {
  Uuid id;  // the sending agent
  std::string title;
  std::uint32_t hops = 0;
};
REC_DECLARE(AgentFromAgent)

struct AgentFromReport {
  Uuid report_id;
  std::optional<Uuid> node_id;  // the report's node
  std::string title;
  std::uint32_t more = 0;
};
REC_DECLARE(AgentFromReport)

struct AgentUserFile {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::optional<Uuid> node_id;
  std::optional<std::string> absolute_path;
  std::optional<std::uint32_t> folder_files;  // for a folder, how many files it holds
};
REC_DECLARE(AgentUserFile)

}  // namespace wendro
