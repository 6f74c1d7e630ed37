/*
 * Declares the stall report and the processes listed in it.
 */
#include "protocol/session/stall.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Only pid and name are required of a process, so one that could be probed just in part can still
// be reported.
REC_RECORD(StalledProcess, F(pid).req(), F(parent_pid).opt_or_none().omit_absent(), F(name).req(),
           F(state).opt_or_none().omit_absent(), F(cpu_ms).opt_or_none().omit_absent())
REC_RECORD(SessionStall, F(input_at).req(), F(last_output_at).opt_or_none().omit_absent(), F(detected_at).req(),
           F(unanswered_inputs).req(), F(processes).def().omit_empty())

}  // namespace wendro
