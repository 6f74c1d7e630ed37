/*
 * Builds the console over the process's standard streams and clears a terminal's unread keystrokes
 * on request.
 */
#include "client/console.hpp"

#include <termios.h>
#include <unistd.h>

namespace wendro::client {

Console Console::process() { return Console{stdout, stderr, ::isatty(STDOUT_FILENO) == 1, STDIN_FILENO}; }

void discard_typed_input(const Console& console) {
  if (console.in >= 0 && ::isatty(console.in) == 1) (void)::tcflush(console.in, TCIFLUSH);
}

}  // namespace wendro::client
