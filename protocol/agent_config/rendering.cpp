/*
 * Ties the rendering records to their field names and marks each field as required, optional or
 * defaulted.
 */
#include "protocol/agent_config/rendering.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Here `vars` is the one field with a default and `node_id` the one that may be absent; the others
// are marked as required.
REC_RECORD(AgentRenderContext, F(node_id).opt_or_none().omit_absent(), F(node).req(), F(os).req(), F(arch).req(),
           F(user).req(), F(home).req(), F(shell).req(), F(vars).def())
REC_RECORD(AgentTargetUser, F(user).req(), F(home).req(), F(is_default).req())
REC_RECORD(AgentApplyResult, F(item).req(), F(provider).req(), F(abs_path).req(), F(written).req(),
           F(error).opt_or_none().omit_absent())
REC_RECORD(AgentProviderInfo, F(key).req(), F(label).req(), F(user_instructions).opt_or_none().omit_absent(),
           F(project_instructions).opt_or_none().omit_absent(), F(user_dir).opt_or_none().omit_absent(),
           F(user_kinds).req(), F(project_kinds).req())

}  // namespace wendro
