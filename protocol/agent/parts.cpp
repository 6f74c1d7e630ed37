/*
 * Ties the enums and records declared in parts.hpp to their wire names and says for each field
 * whether it is required or may be absent. The lists here and the declarations in the header must
 * stay in step: a new member or enumerator needs an entry here as well before it is part of the
 * record form.
 */
#include "protocol/agent/parts.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentWorkspaceKind, V(Dedicated, "dedicated"), V(Common, "common"), V(Notes, "notes"),
         V(Assistant, "assistant"), V(Project, "project"))
REC_ENUM(AgentAttachmentKind, V(File, "file"), V(Dir, "dir"))
REC_ENUM(AgentBackgroundTaskKind, V(Shell, "shell"), V(Agent, "agent"), V(Other, "other"))

REC_RECORD(AgentAttachment, F(id).req(), F(node_id).opt_or_none(), F(node_label).req(), F(path).req(),
           F(kind).req(), F(added_at).req())
REC_RECORD(AgentFactoryLink, F(account_id).opt_or_none(), F(project_id).opt_or_none(), F(item_id).req())
REC_RECORD(AgentTeamLink, F(lead_agent_id).req().alias("lead_chat_id"), F(name).req(),
           F(role).opt_or_none().omit_absent())
REC_RECORD(AgentContentDigest, F(entries).req(), F(id_sum).req())
REC_RECORD(AgentTranscriptEntry, F(id).req(), F(recorded_at).req(), F(line).req())
REC_RECORD(AgentWorkspaceEntry, F(path).req(), F(is_dir).req(), F(size).req(), F(hash).req(), F(executable).req())
REC_RECORD(AgentBackgroundTask, F(task_id).req(), F(kind).req(), F(description).opt_or_none().omit_absent())

}  // namespace wendro
