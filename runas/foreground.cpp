#include "runas/foreground.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace wendro::runas {
namespace {

int open_terminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

}  // namespace

bool holds_terminal_foreground() {
  const int tty = open_terminal();
  if (tty < 0) return false;
  const bool held = ::tcgetpgrp(tty) == ::getpgrp();
  ::close(tty);
  return held;
}

void take_terminal_foreground() {
  const int tty = open_terminal();
  if (tty < 0) return;
  // From a background group the call would stop this process unless SIGTTOU is blocked.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  (void)::tcsetpgrp(tty, ::getpgrp());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(tty);
}

}  // namespace wendro::runas
