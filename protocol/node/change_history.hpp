#pragma once
// One node's change history as clients see it: the entries, and one entry with the states
// before and after the change.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// What the changed thing is. An agent workspace keeps its older wire name "chat_workspace".
enum class ChangeKind : std::uint8_t { Config, Node, Project, Task, AgentWorkspace, Team, SshConnection };
REC_DECLARE(ChangeKind)

// PreUpdate: the state saved before a self-update of the node.
enum class ChangeAction : std::uint8_t { Updated, Deleted, Restored, PreUpdate };
REC_DECLARE(ChangeAction)

struct ChangeEntry {
  Uuid id;
  std::optional<Uuid> node_id;  // the node that recorded the entry
  std::int64_t at = 0;          // ms since the Unix epoch
  ChangeKind kind{};
  ChangeAction action{};
  std::string target_id;
  std::string target_name;
  std::string actor;
  std::string summary;
  bool restorable = false;  // derived by the node from kind, action and the before text
};
REC_DECLARE(ChangeEntry)

struct ChangeEntryDetail {
  ChangeEntry entry;
  std::optional<std::string> before;
  std::optional<std::string> after;
};
REC_DECLARE(ChangeEntryDetail)

}  // namespace wendro
