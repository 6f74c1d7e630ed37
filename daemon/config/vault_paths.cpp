#include "daemon/config/vault_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "daemon/paths.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> own_home() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  return std::nullopt;
}

// A key read by the object-store rules: one leading and trailing "/" dropped; empty, "." and
// ".." segments refused.
Result<std::string> object_key(std::string_view key) {
  if (key.starts_with('/')) key.remove_prefix(1);
  if (key.ends_with('/')) key.remove_suffix(1);
  if (key.empty()) return fail("empty object key");
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view seg = key.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return failf("invalid key segment {:?}", seg);
    start = end + 1;
  }
  return std::string(key);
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

Result<fs::path> notes_vaults_dir(const VaultSection& vault) {
  std::optional<fs::path> user_home;
  if (vault.user && !vault.user->empty()) user_home = find_os_user_home(*vault.user);
  if (vault.local_dir && !vault.local_dir->empty()) {
    fs::path dir(*vault.local_dir);
    if (dir.is_absolute()) return dir;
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

Result<std::string> backup_object_key(std::string_view name) {
  if (name.empty() || name.starts_with('.') || name.find_first_of("/\\") != std::string_view::npos)
    return failf("invalid backup name {}", name);
  auto key = object_key(".wendro-backup/" + std::string(name));
  if (!key) return std::unexpected(std::move(key.error()).context("invalid backup key"));
  return key;
}

Result<std::string> vault_key_prefix(const fs::path& vault_dir, const fs::path& path) {
  auto p = path.begin();
  for (auto d = vault_dir.begin(); d != vault_dir.end(); ++d) {
    if (d->empty()) continue;
    if (p == path.end() || *p != *d) return failf("path {} is outside the vault", path.string());
    ++p;
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  std::string text = rel.string();
  for (char& c : text)
    if (c == '\\') c = '/';
  auto key = object_key(text);
  if (!key) return failf("invalid note name for S3 key: {}", rel.string());
  return key;
}

std::string sha256_hex(crypto::ByteView bytes) { return crypto::hex32(crypto::sha256(bytes)); }

}  // namespace wendro::config
