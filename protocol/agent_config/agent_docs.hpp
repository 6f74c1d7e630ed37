#pragma once
// Agent documents: instruction texts written into the coding tools' instruction files, with one
// target per tool, the state of a target's file on a node, and instruction files found on disk.
// The scope and the file state serve the agent assets too.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent_config/applicability.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The user's own configuration, or one project's.
struct AgentDocScope {
  struct User {};
  struct Project {
    Uuid project_id;
  };
  std::variant<User, Project> v;
};
REC_DECLARE(AgentDocScope::Project)
REC_DECLARE(AgentDocScope)

// How a target's text is made: the shared text, the shared text followed by the target's own,
// or the target's own alone.
enum class AgentDocTargetMode : std::uint8_t { Shared, Overlay, Custom };
REC_DECLARE(AgentDocTargetMode)

enum class AgentFileState : std::uint8_t {
  Missing,
  InSync,
  Outdated,
  LocalEdit,
  Diverged,
  NotApplicable,
  NotInstalled,
  Unsupported,
  RenderError,
};
REC_DECLARE(AgentFileState)

struct AgentDocTarget {
  std::string key;  // the coding tool's key
  AgentDocTargetMode mode{};
  std::string content;
  bool enabled = false;
  AgentApplicability applies_to;
};
REC_DECLARE(AgentDocTarget)

struct AgentDocRecord {
  Uuid id;
  AgentDocScope scope;
  std::string shared;
  std::vector<AgentDocTarget> targets;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(AgentDocRecord)

struct AgentDocTargetStatus {
  std::string key;
  std::string label;
  std::string abs_path;
  bool enabled = false;
  AgentFileState state{};
  std::optional<std::string> expected;
  std::optional<std::string> current;
  std::optional<std::string> symlink_target;
  std::optional<std::string> apply_blocked_reason;
  std::optional<std::string> detail;
};
REC_DECLARE(AgentDocTargetStatus)

struct DiscoveredAgentFile {
  std::string key;
  std::string label;
  std::string abs_path;
  bool exists = false;
  std::optional<std::string> content;
  std::optional<std::string> templated;  // the content with the node's own paths as template variables
  std::optional<std::string> symlink_target;
  std::optional<std::string> apply_blocked_reason;
};
REC_DECLARE(DiscoveredAgentFile)

// A document target as stored before documents had one shared text: each carried its own.
struct LegacyDocTarget {
  std::string key;
  std::string content;
  bool enabled = false;
};
REC_DECLARE(LegacyDocTarget)

}  // namespace wendro
