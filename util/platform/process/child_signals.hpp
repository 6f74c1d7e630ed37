#pragma once
// For a child before exec: every signal back to its default action and nothing blocked,
// so a program never inherits this process's ignored SIGPIPE or its handlers' mask.
// Async-signal-safe.

#include <signal.h>

namespace wendro::platform {

// The handlers go first: a child that shares its parent's memory until exec must never run one
// of the parent's handlers, so it starts with every signal blocked and unblocks them last.
inline void reset_signals_for_exec() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace wendro::platform
