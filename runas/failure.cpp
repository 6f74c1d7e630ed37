#include "runas/failure.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/platform/sys_error.hpp"

namespace wendro::runas {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> g_target{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

void pass_on(int sig) {
  const pid_t target = g_target.load();
  if (target > 0) ::kill(-target, sig);
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

std::string call_failed(std::string_view call, int err) {
  return fmt::format("{} failed: error {} ({})", call, err, platform::errno_text(err));
}

Result<void> pass_stop_signals_on() {
  struct sigaction sa {};
  sa.sa_handler = pass_on;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals)
    if (::sigaction(sig, &sa, nullptr) != 0) return fail(call_failed("sigaction", errno));
  return {};
}

Result<platform::Child> spawn_receiving_stop_signals(const platform::ProcessOptions& options) {
  const sigset_t set = stop_set();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
  auto child = platform::spawn(options);
  if (child) g_target.store(child->pid());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return child;
}

void end_like(const platform::ExitStatus& status) {
  std::fflush(nullptr);
  if (status.signal == 0) std::_Exit(status.code);
  g_target.store(0);
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(status.signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, status.signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(status.signal);
  std::_Exit(128 + status.signal);  // a signal that does not end a process
}

}  // namespace wendro::runas
