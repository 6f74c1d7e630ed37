#include "protocol/agent_config/agent_vars.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(AgentVarsRecord, F(defaults).def(), F(nodes).def(), F(title_instructions).def(),
           F(project_title_instructions).def(), F(updated_at).req())

}  // namespace wendro
