#include "protocol/agent/workspace.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(AgentWorkspaceRecord, F(id).req(), F(name).req(), F(node_id).req(), F(dir).req(),
           F(project_id).opt_or_none().omit_absent(), F(created_at).req(), F(updated_at).req(), F(removed).def())

REC_VARIANT(AgentWorkspaceTarget, WithAgent, F(agent_id).req())
REC_VARIANT(AgentWorkspaceTarget, Named, F(name).req())
REC_TAGGED(AgentWorkspaceTarget, "kind", T(WithAgent, "with_agent").alias("with_chat"), T(Named, "named"),
           T(Common, "common"))

REC_RECORD(AgentAccount, F(label).req(), F(detail).opt_or_none().omit_absent())

}  // namespace wendro
