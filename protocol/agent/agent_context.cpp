/*
 * Binds the records that describe an agent's attachments and context files to their serialized
 * keys through the REC macros. The field list decides which keys must be present, so it has to
 * change together with the structs.
 */
#include "protocol/agent/agent_context.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The quoted strings are the serialized form; renaming an enumerator leaves data readable,
// changing a string does not.
REC_ENUM(AgentAttachmentAvailability, V(Local, "local"), V(Fresh, "fresh"), V(Cached, "cached"),
         V(Unavailable, "unavailable"))
REC_RECORD(AgentAttachmentInput, F(node_id).opt_or_none(), F(node_label).opt_or_none(), F(path).req(), F(kind).req())
REC_RECORD(AgentFileUpload, F(name).req(), F(upload_id).req())
REC_RECORD(AgentAttachmentStatus, F(attachment).req(), F(availability).req(), F(cached_at).opt_or_none(),
           F(file_count).def(), F(message).opt_or_none(), F(workspace_default).def())
REC_RECORD(AgentContextFileEntry, F(path).req(), F(size).req(), F(cached).def())
REC_RECORD(AgentContextEntry, F(status).req(), F(files).req(), F(truncated).def())
REC_RECORD(AgentWorkspaceContext, F(attachments).def())

}  // namespace wendro
