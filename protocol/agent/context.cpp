/*
 * Maps the context records to their serialized keys and decides whether a requested attachment is
 * a duplicate. The check compares against what the agent already holds and against what the
 * current request has accepted so far, so one request cannot add the same path twice.
 */
#include "protocol/agent/context.hpp"

#include <algorithm>

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentAttachmentAvailability, V(Local, "local"), V(Fresh, "fresh"), V(Cached, "cached"),
         V(Unavailable, "unavailable"))
REC_RECORD(AgentAttachmentInput, F(node_id).opt_or_none(), F(node_label).opt_or_none(), F(path).req(), F(kind).req())
REC_RECORD(AgentFileUpload, F(name).req(), F(upload_id).req())
REC_RECORD(AgentAttachmentStatus, F(attachment).req(), F(availability).req(), F(cached_at).opt_or_none(),
           F(file_count).def(), F(message).opt_or_none(), F(workspace_default).def())
REC_RECORD(AgentContextFileEntry, F(path).req(), F(size).req(), F(cached).def())
REC_RECORD(AgentContextEntry, F(status).req(), F(files).req(), F(truncated).def())
REC_RECORD(AgentWorkspaceContext, F(attachments).def())

bool is_repeat_attachment(const AgentAttachmentInput& requested, std::span<const AgentAttachment> held,
                          std::span<const AgentAttachmentInput> accepted) {
  // Generic because the two lists hold different types. Label and kind play no part: the same path
  // asked for once as a file and once as a folder is a repeat.
  auto same = [&](const auto& other) { return other.node_id == requested.node_id && other.path == requested.path; };
  return std::any_of(held.begin(), held.end(), same) || std::any_of(accepted.begin(), accepted.end(), same);
}

}  // namespace wendro
