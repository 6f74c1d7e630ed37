/*
 * Builds replies about the machine for a client: a folder's subfolders, the local addresses and
 * the user accounts. `resolve_home_dir` is the base for paths: `expand_home` puts it in place of a
 * tilde, and `default_browse_dir` falls back on it. A listing first turns the asked path into a
 * folder, then opens it and hands the stream to `subfolder_names`. No state is kept between calls.
 */
#include "daemon/node_admin/host/system_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_admin {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> nonempty(const std::map<std::string, std::string>& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string text_of(const fs::path& p) { return text::lossy_utf8(p.native()); }

}  // namespace

// The first source that gives something wins: the configured folder, the configured environment,
// for root the session user's existing home, the process's own account, HOME, the current folder,
// and at last ".".
std::string resolve_home_dir(const config::DaemonConfig& config) {
  if (config.default_working_dir && !config.default_working_dir->empty()) return *config.default_working_dir;
  if (!config.env.empty()) {
    if (auto v = nonempty(config.env, "USERPROFILE")) return *v;
    if (auto v = nonempty(config.env, "HOME")) return *v;
  }
  if (geteuid() == 0 && config.default_session_user) {
    const auto name = text::trim_space(*config.default_session_user);
    if (!name.empty())
      if (auto account = platform::lookup_account(name); account && !account->home.empty() && is_folder(account->home))
        return text_of(account->home);
  }
  if (auto self = platform::current_account(); self && !self->home.empty()) {
    // A home that isn't valid UTF-8 is passed over, as its converted text would name a different
    // folder.
    if (auto home = text_of(self->home); text::is_valid_utf8(self->home.native())) return home;
  }
  if (const char* home = std::getenv("HOME"); home && *home && text::is_valid_utf8(home)) return home;
  std::error_code ec;
  if (auto here = fs::current_path(ec); !ec && !here.empty()) return text_of(here);
  return ".";
}

std::string default_browse_dir(const config::DaemonConfig& config, const fs::path& users_root) {
  if (config.default_working_dir && !config.default_working_dir->empty()) return *config.default_working_dir;
  if (is_folder(users_root)) return text_of(users_root);
  return resolve_home_dir(config);
}

std::string expand_home(const config::DaemonConfig& config, const std::string& path) {
  if (path.empty()) return {};
  // Only a tilde alone or before a slash counts; "~name/x" is returned as it stands.
  const bool tilde = path == "~" || path.starts_with("~/") || path.starts_with("~\\");
  if (!tilde) return path;
  // All separators after the tilde are skipped, since joining a path that begins with a slash
  // would replace the home: with the home /home/a, "~//src" gives /home/a/src.
  const auto rest = path.find_first_not_of("/\\", 1);
  const std::string home = resolve_home_dir(config);
  if (rest == std::string::npos) return home;
  return text_of(fs::path(home) / path.substr(rest));
}

ServerMessage handle_list_directory(const config::DaemonConfig& config, const std::string& path) {
  const std::string folder = path.empty() || path == "." ? resolve_home_dir(config) : expand_home(config, path);
  server_message::DirectoryListing listing;
  listing.path = folder;
  const fs::path p(folder);
  // "/srv/data" has the parent "/srv", a bare "data" the empty string, and "/" none at all.
  if (p.has_relative_path() && p.has_parent_path())
    listing.parent = text_of(p.parent_path());
  else if (p.has_relative_path())
    listing.parent = std::string();

  // Opened as a folder, then listed through that descriptor: entries are judged without
  // following links, so a link to a folder is not listed.
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return ServerMessage::make(server_message::Error{fmt::format("cannot open {}: {}", folder, std::system_category().message(errno))});
  // The stream takes a descriptor of its own, held here until it does.
  platform::UniqueFd list_fd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  // If this fails, `list_fd` still owns the descriptor. Once it succeeds, `closedir` closes it, so
  // the release below keeps it from being closed twice.
  DIR* stream = list_fd ? ::fdopendir(list_fd.get()) : nullptr;
  if (!stream) return ServerMessage::make(server_message::Error{fmt::format("cannot open {}: {}", folder, std::system_category().message(errno))});
  (void)list_fd.release();
  listing.entries = subfolder_names(stream, dir.get());
  ::closedir(stream);
  // Folders are read in no set order; the sort goes by bytes, so "Zeta" comes before "alpha".
  std::sort(listing.entries.begin(), listing.entries.end());
  return ServerMessage::make(std::move(listing));
}

std::vector<std::string> subfolder_names(DIR* listing, int folder_fd) {
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // An entry that vanished since it was read, or can't be examined, is left out without failing
    // the listing. Hidden folders stay in.
    if (::fstatat(folder_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    names.push_back(text::lossy_utf8(name));
  }
  return names;
}

// Leaves out IPv4 loopback addresses, which reach only the machine itself; the rest keep their
// order, and the list may end up empty.
ServerMessage handle_get_local_addresses(const std::vector<std::string>& detected) {
  server_message::LocalAddresses reply;
  for (const auto& a : detected)
    if (!a.starts_with("127.")) reply.addresses.push_back(a);
  return ServerMessage::make(std::move(reply));
}

ServerMessage os_user_list_reply(std::string node_id, const std::vector<platform::ListedOsUser>& users) {
  server_message::OsUserList reply;
  reply.node_id = std::move(node_id);
  // An account without a home is sent with no value, not with an empty path.
  for (const auto& u : users)
    reply.users.push_back(OsUserInfo{.username = u.account.name, .uid = u.account.uid, .is_system = u.is_system,
                                     .home_dir = u.account.home.empty() ? std::nullopt
                                                                        : std::optional(u.account.home.string())});
  return ServerMessage::make(std::move(reply));
}

}  // namespace wendro::daemon::node_admin
