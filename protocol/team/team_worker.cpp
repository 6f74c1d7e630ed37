/*
 * Binds the team-worker structs and enums to the field names and words used in their serialized
 * form. The header declares each type and the matching definition here lists its fields, so a
 * field added to a struct needs an entry here too.
 */
#include "protocol/team/team_worker.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// started_at is required, while index and permission_mode are marked def and start as 0 and Bypass
// in the header.
REC_RECORD(WorkerMeta, F(name).opt_or_none(), F(branch).opt_or_none(), F(working_dir).opt_or_none(),
           F(started_at).req(), F(index).def(), F(permission_mode).def())

REC_ENUM(WorkerReportSource, V(Explicit, "explicit"), V(StopHookFallback, "stop_hook_fallback"))

REC_RECORD(WorkerResult, F(success).opt_or_none(), F(result).opt_or_none(), F(reported_at).req(),
           F(reported_via).def())

REC_ENUM(ContextWindowSource, V(Reported, "reported"), V(Assumed, "assumed"))

REC_RECORD(MemberUsage, F(context_tokens).req(), F(context_window).opt_or_none(),
           F(context_window_source).opt_or_none(), F(context_pct).opt_or_none(), F(total_input_tokens).req(),
           F(total_output_tokens).req(), F(turns).req())

REC_RECORD(MergePreview, F(worker_session_id).req(), F(name).opt_or_none(), F(branch).req(), F(ahead_commits).req(),
           F(changed_files).def(), F(conflicts).def(), F(merged).def(), F(error).opt_or_none())

}  // namespace wendro
