#pragma once
// The OS users a client may pick from: the accounts people log in to (a home folder, a login
// shell, a uid from the first user id up) and root. The account source is a parameter so the
// table can be read from a fixture passwd file.

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/platform/programs/run_as.hpp"

namespace wendro::platform {

inline constexpr std::uint32_t kDefaultUidMin = 1000;

struct ListedOsUser {
  Account account;
  bool is_system = false;  // uid below the first user id
};

// The records of a passwd file ("name:x:uid:gid:gecos:home:shell" lines); malformed lines
// are skipped.
std::vector<Account> parse_passwd(std::string_view text);
// UID_MIN of a login.defs text, else kDefaultUidMin.
std::uint32_t uid_min_from_login_defs(std::string_view text);
// The system's accounts, read through getpwent.
std::vector<Account> system_accounts();
// The system's first user id (/etc/login.defs when readable).
std::uint32_t system_uid_min();

// Root and the accounts with uid >= uid_min, a home folder and a shell other than nologin or
// false; sorted by name, byte by byte.
std::vector<ListedOsUser> login_users(const std::vector<Account>& accounts, std::uint32_t uid_min);

}  // namespace wendro::platform
