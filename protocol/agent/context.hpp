#pragma once
// What a client hands to an agent (files and folders to attach, uploaded files) and how the
// agent's attachments can be reached: their status and the files each one contributes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class AgentAttachmentAvailability : std::uint8_t { Local, Fresh, Cached, Unavailable };
REC_DECLARE(AgentAttachmentAvailability)

struct AgentAttachmentInput {
  std::optional<Uuid> node_id;
  std::optional<std::string> node_label;
  std::string path;
  AgentAttachmentKind kind{};
};
REC_DECLARE(AgentAttachmentInput)

struct AgentFileUpload {
  std::string name;
  Uuid upload_id;
};
REC_DECLARE(AgentFileUpload)

struct AgentAttachmentStatus {
  AgentAttachment attachment;
  AgentAttachmentAvailability availability{};
  std::optional<Timestamp> cached_at;
  std::uint32_t file_count = 0;
  std::optional<std::string> message;
  bool workspace_default = false;
};
REC_DECLARE(AgentAttachmentStatus)

struct AgentContextFileEntry {
  std::string path;
  std::uint64_t size = 0;
  bool cached = false;
};
REC_DECLARE(AgentContextFileEntry)

struct AgentContextEntry {
  AgentAttachmentStatus status;
  std::vector<AgentContextFileEntry> files;
  bool truncated = false;  // the list of files was cut short
};
REC_DECLARE(AgentContextEntry)

// Whether a requested attachment repeats one the agent holds or one accepted earlier in the
// same request: the same node (both none, or equal ids) and the same path, byte for byte, with
// no case folding and no path normalisation.
bool is_repeat_attachment(const AgentAttachmentInput& requested, std::span<const AgentAttachment> held,
                          std::span<const AgentAttachmentInput> accepted);

// The `context.json` of an agent's workspace, written indented.
struct AgentWorkspaceContext {
  std::vector<AgentAttachment> attachments;
};
REC_DECLARE(AgentWorkspaceContext)

}  // namespace wendro
