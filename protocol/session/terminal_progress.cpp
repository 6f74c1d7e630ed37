/*
 * Declares the progress states and the progress record.
 */
#include "protocol/session/terminal_progress.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Any state may come without a percent, so readers must handle none.
REC_ENUM(TerminalProgressState, V(Normal, "normal"), V(Error, "error"), V(Indeterminate, "indeterminate"),
         V(Paused, "paused"))
REC_RECORD(TerminalProgress, F(state).req(), F(percent).opt_or_none().omit_absent())

}  // namespace wendro
