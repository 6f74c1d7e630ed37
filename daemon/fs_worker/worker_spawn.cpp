/*
 * Turns an OS user name into a running worker process under that account. The account is looked up
 * and checked first, then the process options are built, switched to the account by run_as, and
 * only then handed to spawn. An error at any step is returned at once, so spawn is reached only
 * after the steps before it succeeded.
 */
#include "daemon/fs_worker/worker_spawn.hpp"

#include <unistd.h>

#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::fs_worker {

Result<platform::Child> start_member_file_worker(std::string_view os_user, std::optional<std::filesystem::path> program) {
  auto account = platform::lookup_account(os_user);
  if (!account) return std::unexpected(account.error());
  if (account->uid == 0) return fail("cannot start the file worker as root");
  // A daemon without root can only start the worker as its own account: running as uid 1000, it
  // refuses uid 1001 here, before any process exists.
  if (::geteuid() != 0 && account->uid != ::geteuid())
    return failf("cannot start the file worker as {}: the daemon does not run as root", account->name);
  auto exe = program ? Result<std::filesystem::path>(*program) : platform::self_exe();
  if (!exe) return std::unexpected(exe.error());

  platform::ProcessOptions options;
  options.program = *exe;
  options.args = {"fs-worker"};
  options.env = platform::Environment::empty();
  options.env.set = {{"PATH", std::string(platform::kSystemPath)},
                     {"LANG", "C.UTF-8"},
                     {"HOME", account->home.string()},
                     {"USER", account->name},
                     {"LOGNAME", account->name}};
  options.in = platform::Stdio::pipe();
  options.out = platform::Stdio::pipe();
  options.err = platform::Stdio::pipe();
  if (auto as = platform::run_as(options, *account); !as) return std::unexpected(as.error());
  auto child = platform::spawn(options);
  if (!child) {
    // A denied permission gets the account name and executable path added, so the message tells
    // who could not run what; other spawn errors pass through unchanged.
    if (child.error().message().find("Permission denied") != std::string::npos)
      return std::unexpected(std::move(child.error())
                                 .context(fmt::format("{} cannot run {}", account->name, exe->string())));
    return std::unexpected(child.error());
  }
  return child;
}

}  // namespace wendro::daemon::fs_worker
