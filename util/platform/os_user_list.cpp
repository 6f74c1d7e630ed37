#include "util/platform/os_user_list.hpp"

#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "util/text/ascii.hpp"

namespace wendro::platform {

namespace {

bool parse_number(std::string_view s, std::uint32_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == sep) {
      parts.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

bool no_login_shell(const std::filesystem::path& shell) {
  const auto name = shell.filename().string();
  return name == "nologin" || name == "false";
}

}  // namespace

std::vector<Account> parse_passwd(std::string_view text) {
  std::vector<Account> out;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto f = split(line, ':');
    std::uint32_t uid = 0, gid = 0;
    if (f.size() != 7 || f[0].empty() || !parse_number(f[2], uid) || !parse_number(f[3], gid)) continue;
    out.push_back(Account{.name = std::string(f[0]), .uid = uid, .gid = gid, .home = std::string(f[5]),
                          .shell = std::string(f[6])});
  }
  return out;
}

std::uint32_t uid_min_from_login_defs(std::string_view text) {
  for (auto line : split(text, '\n')) {
    line = text::trim_space(line);
    if (!line.starts_with("UID_MIN")) continue;
    line.remove_prefix(7);
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) continue;
    std::uint32_t value = 0;
    if (parse_number(text::trim_space(line), value)) return value;
  }
  return kDefaultUidMin;
}

std::vector<Account> system_accounts() {
  // getpwent walks one process-wide cursor.
  static std::mutex cursor;
  std::lock_guard lock(cursor);
  std::vector<Account> out;
  setpwent();
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwent_r(&entry, buf.data(), buf.size(), &found) == 0 && found)
    out.push_back(Account{.name = found->pw_name, .uid = found->pw_uid, .gid = found->pw_gid,
                          .home = found->pw_dir ? found->pw_dir : "", .shell = found->pw_shell ? found->pw_shell : ""});
  endpwent();
  return out;
}

std::uint32_t system_uid_min() {
  std::ifstream in("/etc/login.defs");
  if (!in) return kDefaultUidMin;
  std::stringstream text;
  text << in.rdbuf();
  return uid_min_from_login_defs(text.str());
}

std::vector<ListedOsUser> login_users(const std::vector<Account>& accounts, std::uint32_t uid_min) {
  std::vector<ListedOsUser> out;
  for (const auto& a : accounts) {
    const bool listed = a.uid == 0 || (a.uid >= uid_min && !a.home.empty() && !a.shell.empty() && !no_login_shell(a.shell));
    if (listed) out.push_back({a, a.uid < kDefaultUidMin});
  }
  std::sort(out.begin(), out.end(), [](const ListedOsUser& x, const ListedOsUser& y) { return x.account.name < y.account.name; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ListedOsUser& x, const ListedOsUser& y) { return x.account.name == y.account.name; }),
            out.end());
  return out;
}

}  // namespace wendro::platform
