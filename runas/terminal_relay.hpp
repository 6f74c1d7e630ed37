#pragma once
// The program in a pseudo-terminal of its own, relayed to the terminal on our standard input
// and output.
//
// Our terminal is put in raw mode (so that Ctrl+C and every other key arrive as bytes, which the
// program's own terminal turns into signals) and restored at the end. The program's terminal
// takes our terminal's settings and size, and follows each size change (SIGWINCH). The program
// leads the session of its terminal. Keys go in as they are read, an incomplete escape sequence
// held at most 50 ms; output comes out in chunks of up to 16384 bytes, characters and escape
// sequences kept whole. When the program ends, the output it left is written and its terminal
// is closed; the relay ends with the program's status.

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::runas {

// Runs `program` (its standard streams are replaced by the pseudo-terminal) to its end.
Result<platform::ExitStatus> relay_through_terminal(platform::ProcessOptions program);

}  // namespace wendro::runas
