#include "daemon/config/vault_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "daemon/core/paths.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> own_home() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_os_user_home(std::string_view user) {
  if (user.empty()) return std::nullopt;
  std::string name(user);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
  return fs::path(pw.pw_dir);
}

std::optional<fs::path> vault_user_home(const VaultSection& vault) {
  if (!vault.user || vault.user->empty()) return std::nullopt;
  return find_os_user_home(*vault.user);
}

Result<fs::path> notes_vaults_dir(const VaultSection& vault) {
  std::optional<fs::path> user_home;
  if (vault.user && !vault.user->empty()) user_home = find_os_user_home(*vault.user);
  if (vault.local_dir && !vault.local_dir->empty()) {
    fs::path dir(*vault.local_dir);
    if (dir.is_absolute()) return dir;
  }
  // An account without a home folder (nobody's is "/nonexistent") gets no vault below it: opening
  // one would create that folder, owned by the daemon's account instead of the user's.
  if (std::error_code ec; user_home && !fs::is_directory(*user_home, ec))
    return fail("the home folder " + user_home->string() + " of vault user " + *vault.user + " does not exist");
  if (vault.local_dir && !vault.local_dir->empty()) {
    fs::path dir(*vault.local_dir);
    std::string_view text = *vault.local_dir;
    if (text.starts_with("~/") || text.starts_with("~\\")) {
      auto home = user_home ? user_home : own_home();
      if (!home) return fail("no home folder for the vault");
      return *home / fs::path(text.substr(2));
    }
    if (user_home) return *user_home / dir;
    // A relative folder without a user is taken from the daemon's home.
    if (auto home = own_home()) return *home / dir;
    return fail("no home folder for the vault");
  }
  fs::path rel = vault.id == "notes" ? fs::path("notes") : fs::path("vaults") / vault.id;
  if (user_home) return *user_home / ".wendro" / rel;
  auto data = daemon::data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / rel;
}

}  // namespace wendro::config
