/*
 * Declares what a terminal runs as a variant tagged by "type".
 */
#include "protocol/session/terminal_kind.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Without omit_absent(), an unset args is still written.
REC_VARIANT(TerminalKind, Shell, F(command).req(), F(args).opt_or_none())
REC_TAGGED(TerminalKind, "type", T(Claude, "claude"), T(Shell, "shell"))

}  // namespace wendro
