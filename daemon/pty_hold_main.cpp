// The terminal holder as a program of its own (`wendro-pty-hold pty-hold --session ID --endpoint
// PATH`, the command line of `wendrod pty-hold`): only the holder and the floor it stands on are
// linked, so a held terminal does not carry the daemon's libraries, their relocations and their
// start-up state for as long as it lives. The entry's other modes stay out on purpose, and so
// does the daemon's log pipeline: the holder writes its own lines, synchronously.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "daemon/core/process_modes.hpp"
#include "daemon/pty_holder/holder/server.hpp"

int main(int argc, char** argv) {
  using namespace wendro;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  daemon::mirror_env_prefixes();
  // A daemon that went away mid-write must not end the holder.
  ::signal(SIGPIPE, SIG_IGN);
  auto parsed = daemon::parse_pty_hold_args(args);
  Result<void> result = fail("this program only runs terminal holders: pty-hold --session ID --endpoint PATH");
  if (parsed && *parsed) result = daemon::pty_holder::run_pty_holder((*parsed)->endpoint, (*parsed)->session);
  if (parsed && !*parsed) result = std::unexpected((*parsed).error());
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().to_string().c_str());
    return 1;
  }
  return 0;
}
