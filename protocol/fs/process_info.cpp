/*
 * Declares the process record, where only the pid is required.
 */
#include "protocol/fs/process_info.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(ProcessInfo, F(pid).req(), F(working_dir).opt_or_none(), F(cmdline).opt_or_none())

}  // namespace wendro
