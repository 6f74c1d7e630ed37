/*
 * Field list of AgentSettings: a missing key reads as none, except accept_agent_messages, which
 * falls back to its member default of true.
 */
#include "protocol/agent/settings.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(AgentSettings, F(pinned_node_id).opt_or_none(), F(model).opt_or_none(), F(permission_mode).opt_or_none(),
           F(effort).opt_or_none(), F(mcp_servers).opt_or_none(), F(run_as_user).opt_or_none(),
           F(accept_agent_messages).def().alias("accept_chat_messages"))

}  // namespace wendro
