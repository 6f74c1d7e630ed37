#pragma once
// Starting programs as another OS account.
//
// A daemon that runs as root switches the child to the account (supplementary groups, group id,
// user id, each checked, and checked to be irreversible) before the program starts. A daemon
// that is not root can only start programs as its own account and refuses any other clearly.
// Workloads (agents, tasks, plugins, workers) never run as root.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::platform {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;
  std::filesystem::path shell;
};

Result<Account> lookup_account(std::string_view name);
Result<Account> lookup_account(uid_t uid);
// The account this process runs as (its effective user).
Result<Account> current_account();
// The names of every account the system's user database lists.
std::vector<std::string> account_names();
// Those accounts, read in one walk of the database; a name listed twice keeps its first entry,
// as a look-up by that name finds.
std::vector<Account> list_accounts();

// The account a workload runs as: `configured` when given; otherwise this process's own
// account, which is refused when that is root.
Result<Account> workload_account(std::optional<std::string_view> configured);

// A clean environment for a program run as `account`, built from nothing: HOME, USER, LOGNAME
// and SHELL from the account, PATH the fixed system PATH, and LANG. Nothing of the daemon's own
// environment (its tokens and keys) reaches the child.
Environment account_environment(const Account& account, std::string_view lang = "C.UTF-8");

// Sets `options` up to run as `account`: credentials when this process is root (and the account
// is another), the account's home (or "/") as working folder when none is set. Fails for root
// as the target, and for any account but our own when this process is not root. When the
// account changes, an environment that would inherit ours starts from account_environment
// instead (the caller's additions kept); an explicit one is left as the caller made it.
Result<void> run_as(ProcessOptions& options, const Account& account);

}  // namespace wendro::platform
