#pragma once
// For a forked child before exec: every signal back to its default action and nothing blocked,
// so a program never inherits this process's ignored SIGPIPE or its handlers' mask.
// Async-signal-safe.

#include <signal.h>

namespace wendro::platform {

inline void reset_signals_for_exec() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
}

}  // namespace wendro::platform
