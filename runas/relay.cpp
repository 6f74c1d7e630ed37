#include "runas/relay.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "runas/arguments.hpp"
#include "runas/failure.hpp"
#include "runas/foreground.hpp"
#include "runas/terminal_relay.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::runas {
namespace {

// The relay runs in the account's clean environment, under the root helper that started it.
// When that helper goes (its daemon killed, the helper killed with it), the relay is told with
// a stop signal, which it passes on to the program: an agent never outlives the helper that
// watches it. The helper is single-threaded, so the signal comes only with its end.
Result<void> end_with_parent() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return fail(call_failed("prctl", errno));
  // Gone between the start and the call above: the signal would never come.
  if (::getppid() != parent) return fail("the run-as helper that started the relay has ended");
  return {};
}

}  // namespace

Result<platform::ExitStatus> run_child_relay(std::span<const std::string> args) {
  if (auto ok = pass_stop_signals_on(); !ok) return std::unexpected(ok.error());
  if (auto ok = end_with_parent(); !ok) return std::unexpected(ok.error());
  auto run = read_relay_arguments(args);
  if (!run) return std::unexpected(run.error());
  if (::chdir(run->working_dir.c_str()) != 0)
    return failf("cannot enter the working folder {}: {}", run->working_dir, platform::errno_text(errno));
  // Looked up as the account, on the PATH of its environment.
  auto program = platform::resolve_program(run->program);
  if (!program) return std::unexpected(program.error());

  platform::ProcessOptions options{
      .program = *program,
      .args = run->args,
      .arg0 = run->program,
      .working_dir = std::filesystem::path(run->working_dir),
      .env = platform::Environment::inherited(),
      .in = platform::Stdio::inherit(),
      .out = platform::Stdio::inherit(),
      .err = platform::Stdio::inherit(),
  };
  if (::isatty(0) && ::isatty(1)) return relay_through_terminal(options);

  options.take_terminal = true;
  const bool foreground = holds_terminal_foreground();
  auto child = spawn_receiving_stop_signals(options);
  if (!child) return std::unexpected(child.error());
  auto status = child->wait();
  if (foreground) take_terminal_foreground();
  return status;
}

}  // namespace wendro::runas
