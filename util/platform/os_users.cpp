#include "util/platform/os_users.hpp"

#include <unistd.h>

#include <algorithm>

#include "util/text/ascii.hpp"

namespace wendro::platform {

OsUsers OsUsers::current() {
  OsUsers users;
  users.accounts = list_accounts();
  // The first entry of our user id, as a look-up by it finds; looked up on its own only when
  // the list does not hold it.
  const uid_t own = ::geteuid();
  auto it = std::find_if(users.accounts.begin(), users.accounts.end(), [&](const Account& a) { return a.uid == own; });
  if (it != users.accounts.end()) {
    users.self = *it;
  } else if (auto self = current_account()) {
    users.self = std::move(*self);
  }
  return users;
}

const Account* OsUsers::find(std::string_view name) const {
  for (const auto& account : accounts)
    if (text::iequals_ascii(account.name, name)) return &account;
  return nullptr;
}

std::optional<std::filesystem::path> OsUsers::own_home() const {
  if (!self || self->home.empty()) return std::nullopt;
  return self->home;
}

Result<std::string> clone_os_user(const OsUsers& users, const std::optional<std::string>& requested,
                                  const std::optional<std::string>& default_user) {
  std::string name;
  if (requested && !text::trim_space(*requested).empty())
    name = std::string(text::trim_space(*requested));
  else if (default_user)
    name = *default_user;
  else if (users.self)
    name = users.self->name;
  else
    return fail("name the OS user to clone as, or set this node's default session user");
  if (!users.find(name)) return failf("the OS user '{}' does not exist on this node", name);
  return name;
}

std::optional<std::filesystem::path> agent_user_home(const OsUsers& users, const std::optional<std::string>& user) {
  if (user && !text::trim_space(*user).empty() && !text::iequals_ascii(*user, "root") && users.acts_for_everyone()) {
    if (const Account* account = users.find(*user); account && !account->home.empty()) return account->home;
  }
  return users.own_home();
}

Result<std::filesystem::path> home_dir_for_user(const OsUsers& users, const std::optional<std::string>& user,
                                                const std::function<bool(std::string_view)>& is_sandboxed) {
  if (!user) {
    if (auto home = users.own_home()) return *home;
    return fail("the daemon's account has no home folder");
  }
  if (is_sandboxed && is_sandboxed(*user))
    return failf("{} runs in a sandbox container, whose files the import cannot read", *user);
  if (const Account* account = users.find(*user); account && !account->home.empty()) return account->home;
  return failf("no home folder for {}", *user);
}

}  // namespace wendro::platform
