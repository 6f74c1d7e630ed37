#include "client/console.hpp"

#include <unistd.h>

namespace wendro::client {

Console Console::process() { return Console{stdout, stderr, ::isatty(STDOUT_FILENO) == 1}; }

}  // namespace wendro::client
