#include "protocol/agent/transcript/subagent.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentSubagentStatus, V(Running, "running"), V(Idle, "idle"), V(Completed, "completed"),
         V(Failed, "failed"), V(Stopped, "stopped"))
REC_RECORD(AgentSubagent, F(tool_use_id).req(), F(task_id).opt_or_none().omit_absent(),
           F(name).opt_or_none().omit_absent(), F(description).opt_or_none().omit_absent(),
           F(agent_type).opt_or_none().omit_absent(), F(background).def(), F(status).req())

}  // namespace wendro
