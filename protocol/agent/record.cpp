#include "protocol/agent/record.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// In the array form `model`, `conversation_id` and `read_at` must be present (null allowed);
// the other optional fields may be left off once no required position follows.
REC_RECORD(AgentRecord,
           F(pinned_node_id).opt_or_none(),
           F(id).req(),
           F(project_id).opt_or_none().omit_absent(),
           F(title).req(),
           F(provider).req(),
           F(model).opt(),
           F(permission_mode).opt_or_none(),
           F(effort).opt_or_none(),
           F(mcp_servers).opt_or_none(),
           F(run_as_user).opt_or_none(),
           F(workspace_kind).req(),
           F(workspace_name).opt_or_none().omit_absent(),
           F(workspace_renamed_from).opt_or_none().omit_absent(),
           F(owner).opt_or_none().omit_absent(),
           F(factory_project_id).opt_or_none().omit_absent(),
           F(layout_slot).opt_or_none().omit_absent(),
           F(report_tags).def(),
           F(report_auto_deliver).def(),
           F(factory).opt_or_none().omit_absent(),
           F(team).opt_or_none().omit_absent(),
           F(accept_agent_messages).def().alias("accept_chat_messages"),
           F(created_at).req(),
           F(metadata_updated_at).req(),
           F(conversation_id).opt(),
           F(conversation_updated_at).req(),
           F(transcript).req(),
           F(workspace_updated_at).req(),
           F(workspace_entries).req(),
           F(attachments).def(),
           F(attachments_updated_at).def(),
           F(runtime_node_id).opt_or_none(),
           F(runtime_updated_at).def(),
           F(read_at).opt(),
           F(elided).opt_or_none().omit_absent())

}  // namespace wendro
