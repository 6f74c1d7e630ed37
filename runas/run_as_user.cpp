#include "runas/run_as_user.hpp"

#include <unistd.h>

#include "runas/account.hpp"
#include "runas/arguments.hpp"
#include "runas/environment.hpp"
#include "runas/failure.hpp"
#include "runas/foreground.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::runas {
namespace {

platform::Environment environment_for(const platform::Account& account) {
  platform::Environment env = platform::Environment::empty();
  for (const std::string& entry : merge_environment(platform::account_environment(account).build(), own_environment())) {
    const std::string_view name = environment_entry_name(entry);
    env.add(std::string(name), entry.substr(std::min(entry.size(), name.size() + 1)));
  }
  return env;
}

}  // namespace

Result<platform::ExitStatus> run_as_user(std::span<const std::string> args) {
  if (auto ok = pass_stop_signals_on(); !ok) return std::unexpected(ok.error());
  auto request = read_run_as_arguments(args);
  if (!request) return std::unexpected(request.error());
  const ProgramRequest& run = request->run;
  // Only the form here: whether the program exists is looked at as the account, by the relay.
  if (auto form = platform::check_program_form(run.program); !form) return std::unexpected(form.error());

  auto account = target_account(request->user);
  if (!account) return std::unexpected(account.error());
  if (account->uid == 0) return failf("refusing to run {} as root", run.program);
  if (!running_as_root() && account->uid != ::geteuid())
    return failf("cannot run as {}: wendro-runas is not running as root", request->user);

  auto self = platform::self_exe();
  if (!self) return failf("cannot locate wendro-runas for the relay: {}", self.error().to_string());

  platform::ProcessOptions options{
      .program = *self,
      .args = relay_arguments(run),
      // The relay enters the working folder itself, with the account's rights.
      .working_dir = std::filesystem::path("/"),
      .env = environment_for(*account),
      .in = platform::Stdio::inherit(),
      .out = platform::Stdio::inherit(),
      .err = platform::Stdio::inherit(),
      .take_terminal = true,
  };
  if (auto ok = platform::run_as(options, *account); !ok) return std::unexpected(ok.error());
  const bool foreground = holds_terminal_foreground();
  auto relay = spawn_receiving_stop_signals(options);
  if (!relay) return std::unexpected(std::move(relay.error()).context("starting the relay as " + account->name));
  auto status = relay->wait();
  if (foreground) take_terminal_foreground();
  if (!status) return std::unexpected(std::move(status.error()).context("waiting for the relay"));
  return *status;
}

}  // namespace wendro::runas
