#include "protocol/agent/info.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The last two fields are required, so an accepted array always has all 32 elements.
REC_RECORD(AgentInfo,
           F(pinned_node_id).opt_or_none(),
           F(runtime_node_id).opt_or_none(),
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
           F(workspace_dir).req(),
           F(session_id).opt(),
           F(attachments).def(),
           F(is_working).req(),
           F(awaiting_input).req(),
           F(limit_waiting).def(),
           F(background_tasks).req(),
           F(subagents).def().omit_empty(),
           F(last_answer_at).opt(),
           F(read_at).opt(),
           F(owner).opt_or_none().omit_absent(),
           F(factory_project_id).opt_or_none().omit_absent(),
           F(layout_slot).opt_or_none().omit_absent(),
           F(report_tags).def(),
           F(report_auto_deliver).def(),
           F(factory).opt_or_none().omit_absent(),
           F(team).opt_or_none().omit_absent(),
           F(accept_agent_messages).def().alias("accept_chat_messages"),
           F(created_at).req(),
           F(updated_at).req())

}  // namespace wendro
