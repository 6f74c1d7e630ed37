/*
 * Plain value types without behaviour of their own; each is followed by its REC_DECLARE, and the
 * matching field list stands in parts.cpp. AgentRecord takes in all but the background task types,
 * and AgentWorkspaceChange reuses the workspace entry.
 */
#pragma once
// The records nested in an agent's descriptions: attachments, links to a factory item and to
// a team, transcript and workspace entries, background tasks and the digest of left-out
// content.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class AgentWorkspaceKind : std::uint8_t { Dedicated, Common, Notes, Assistant, Project };
REC_DECLARE(AgentWorkspaceKind)

enum class AgentAttachmentKind : std::uint8_t { File, Dir };
REC_DECLARE(AgentAttachmentKind)

struct AgentAttachment {
  Uuid id;
  std::optional<Uuid> node_id;
  std::string node_label;
  std::string path;
  // The empty braces give the first enumerator, so a default-constructed attachment is a File and
  // not an indeterminate value.
  AgentAttachmentKind kind{};
  Timestamp added_at;
};
REC_DECLARE(AgentAttachment)

struct AgentFactoryLink {
  // Either id may be missing from the input; only item_id is required.
  std::optional<Uuid> account_id;
  std::optional<Uuid> project_id;
  Uuid item_id;
};
REC_DECLARE(AgentFactoryLink)

struct AgentTeamLink {
  // Also goes by the alias lead_chat_id in parts.cpp.
  Uuid lead_agent_id;
  std::string name;
  std::optional<std::string> role;
};
REC_DECLARE(AgentTeamLink)

struct AgentContentDigest {
  std::uint32_t entries = 0;
  std::string id_sum;
};
REC_DECLARE(AgentContentDigest)

struct AgentTranscriptEntry {
  Uuid id;
  Timestamp recorded_at;
  std::string line;
};
REC_DECLARE(AgentTranscriptEntry)

struct AgentWorkspaceEntry {
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string hash;
  bool executable = false;
};
REC_DECLARE(AgentWorkspaceEntry)

enum class AgentBackgroundTaskKind : std::uint8_t { Shell, Agent, Other };
REC_DECLARE(AgentBackgroundTaskKind)

struct AgentBackgroundTask {
  std::string task_id;
  AgentBackgroundTaskKind kind{};
  // Marked omit_absent in parts.cpp, unlike AgentAttachment::node_id, which is optional without
  // that mark.
  std::optional<std::string> description;
};
REC_DECLARE(AgentBackgroundTask)

}  // namespace wendro
