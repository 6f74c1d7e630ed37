// The terminal holder as a program of its own (`wendro-pty-hold pty-hold --session ID --endpoint
// PATH`, the command line of `wendrod pty-hold`): only the holder and the floor it stands on are
// linked, so a held terminal does not carry the daemon's libraries, their relocations and their
// start-up state for as long as it lives.
#include <ostream>

#include "daemon/core/process_modes.hpp"
#include "daemon/pty_holder/server.hpp"

int main(int argc, char** argv) {
  using namespace wendro;
  auto only_holders = [] { return fail("this program only runs terminal holders (pty-hold)"); };
  return daemon::daemon_main(
      argc, argv,
      {.migrate_layout = [only_holders](daemon::ArgList, std::ostream&) -> Result<bool> { return only_holders(); },
       .run_daemon = [only_holders](daemon::ArgList) -> Result<void> { return only_holders(); },
       .pty_hold = [](const daemon::PtyHoldArgs& a) { return daemon::pty_holder::run_pty_holder(a.endpoint, a.session); },
       .fs_worker = {}});
}
