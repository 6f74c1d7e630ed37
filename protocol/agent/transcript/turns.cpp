#include "protocol/agent/transcript/turns.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentFailureKind, V(CliMissing, "cli_missing"), V(CliOutdated, "cli_outdated"),
         V(AuthRequired, "auth_required"), V(ModelUnavailable, "model_unavailable"), V(UsageLimit, "usage_limit"),
         V(Overloaded, "overloaded"), V(Network, "network"), V(ContextTooLong, "context_too_long"),
         V(Crashed, "crashed"), V(Unknown, "unknown"))
REC_ENUM(AgentRecovery, V(UpdateCli, "update_cli"), V(Retry, "retry"), V(WaitForReset, "wait_for_reset"))

REC_RECORD(AgentFailure, F(kind).req(), F(detail).req(), F(recovery).opt_or_none().omit_absent(),
           F(retry_in_ms).opt_or_none().omit_absent(), F(echo).def().omit_false())
REC_RECORD(AgentFromAgent, F(id).req(), F(title).req(), F(hops).req())
REC_RECORD(AgentFromReport, F(report_id).req(), F(node_id).opt_or_none(), F(title).req(), F(more).req())
REC_RECORD(AgentUserFile, F(name).req(), F(path).req(), F(size).req(), F(node_id).opt_or_none().omit_absent(),
           F(absolute_path).opt_or_none().omit_absent(), F(folder_files).opt_or_none().omit_absent())

}  // namespace wendro
