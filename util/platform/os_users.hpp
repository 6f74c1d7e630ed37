#pragma once
// The OS users that requests name: who a project clone runs as, and which home folder agent
// folders and imports of coding-tool sessions use.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::platform {

// What these helpers read of the node; current() reads the running system.
struct OsUsers {
  std::vector<Account> accounts;  // the node's user list
  std::optional<Account> self;    // the daemon's own account

  static OsUsers current();
  // The listed account of that name, compared without ASCII letter case.
  const Account* find(std::string_view name) const;
  // A daemon running as root acts for every account of the node.
  bool acts_for_everyone() const { return self && self->uid == 0; }
  std::optional<std::filesystem::path> own_home() const;
};

// The requested user (when not blank), else the default session user, else the daemon's own
// account; it must be an account of this node. Errors: "name the OS user to clone as, or set
// this node's default session user", "the OS user '{name}' does not exist on this node".
Result<std::string> clone_os_user(const OsUsers& users, const std::optional<std::string>& requested,
                                  const std::optional<std::string>& default_user);

// The home of `user` when it names another account than root and the daemon acts for every
// account; in every other case the daemon's own home (none when it has none).
std::optional<std::filesystem::path> agent_user_home(const OsUsers& users, const std::optional<std::string>& user);

// The home folder an import reads from: the daemon's own without a user, else the user's.
// Errors: "the daemon's account has no home folder", "{user} runs in a sandbox container, whose
// files the import cannot read", "no home folder for {user}".
Result<std::filesystem::path> home_dir_for_user(const OsUsers& users, const std::optional<std::string>& user,
                                                const std::function<bool(std::string_view)>& is_sandboxed);

}  // namespace wendro::platform
